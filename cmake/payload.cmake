# Packs the payload program: gzip in several members that the setup can
# decode at once (tools/pack_payload.py: no name, no time, reproducible), its
# SHA-256, and an assembler file that places the digest and the packed length
# in the image's read-only data.
#   cmake -DPYTHON=python3 -DGZIP=gzip -DPACKER=pack_payload.py -DIN=prog.exe -DGZ=out.gz -DASM=out.S
#         -DDIGEST=auto|none|<text> -P payload.cmake
execute_process(COMMAND "${PYTHON}" "${PACKER}" "${IN}" "${GZ}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "packing failed for ${IN}")
endif()
# It is plain gzip all the same: gzip itself must give the program back.
execute_process(COMMAND "${GZIP}" -dc "${GZ}" OUTPUT_FILE "${GZ}.check" RESULT_VARIABLE rc)
if(rc EQUAL 0)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${IN}" "${GZ}.check" RESULT_VARIABLE rc)
endif()
file(REMOVE "${GZ}.check")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip -dc ${GZ} does not give ${IN} back")
endif()
if(DIGEST STREQUAL "auto")
  file(SHA256 "${IN}" digest)
elseif(DIGEST STREQUAL "none")
  set(digest "")
else()
  set(digest "${DIGEST}")
endif()
file(SIZE "${GZ}" gzsize)
# The packed bytes themselves are appended to the linked image
# (tools/attach_payload.py); the image holds their length and the digest.
file(WRITE "${ASM}" "\t.section .rdata,\"dr\"
\t.globl rolvaPayloadSize
\t.p2align 3
rolvaPayloadSize:
\t.quad ${gzsize}
\t.globl rolvaPayloadDigest
rolvaPayloadDigest:
\t.asciz \"${digest}\"
")
