#!/usr/bin/env bash
# Builds Rolva-Setup.exe again from scratch in a second folder and compares
# it with the one of the main build, byte for byte.
#   reproducible_build.sh SOURCE_DIR BUILD_DIR [PAYLOAD]
set -euo pipefail
src=$1 build=$2 payload=${3:-}
second=$build/reproducible-build
rm -rf "$second"
cmake -S "$src" -B "$second" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release \
      ${payload:+-DROLVA_PAYLOAD="$payload"} >/dev/null
cmake --build "$second" -j2 --target rolva_setup >/dev/null
if cmp "$build/dist/Rolva-Setup.exe" "$second/dist/Rolva-Setup.exe"; then
  echo "identical: $(stat -c %s "$second/dist/Rolva-Setup.exe") bytes, $(sha256sum <"$second/dist/Rolva-Setup.exe" | cut -c1-64)"
  rm -rf "$second"
else
  echo "Rolva-Setup.exe differs between two builds from the same inputs (second build kept in $second)"
  exit 1
fi
