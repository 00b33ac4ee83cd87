# Packs the payload program: gzip (no name, no time: reproducible), its
# SHA-256, and an assembler file that places both in the image's read-only data.
#   cmake -DIN=prog.exe -DGZ=out.gz -DASM=out.S -DDIGEST=auto|none|<text> -P payload.cmake
execute_process(COMMAND gzip -9 -n -c "${IN}" OUTPUT_FILE "${GZ}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip failed for ${IN}")
endif()
if(DIGEST STREQUAL "auto")
  file(SHA256 "${IN}" digest)
elseif(DIGEST STREQUAL "none")
  set(digest "")
else()
  set(digest "${DIGEST}")
endif()
get_filename_component(gzname "${GZ}" NAME)
file(WRITE "${ASM}" "\t.section .rdata,\"dr\"
\t.globl rolvaPayloadData
\t.p2align 4
rolvaPayloadData:
\t.incbin \"${gzname}\"
rolvaPayloadEnd:
\t.globl rolvaPayloadSize
\t.p2align 3
rolvaPayloadSize:
\t.quad rolvaPayloadEnd - rolvaPayloadData
\t.globl rolvaPayloadDigest
rolvaPayloadDigest:
\t.asciz \"${digest}\"
")
