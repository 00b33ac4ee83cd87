# Sourced by the scripts: a Wine of its own for one build folder.
# Usage: . scripts/wine-env.sh BUILD_DIR
_build=$(cd "$1" && pwd)
export WINEPREFIX="$_build/wineprefix"
export HOME="$_build/winehome"          # Wine links Desktop and Documents to $HOME
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export WINEARCH=win64
WINESERVER=$(command -v wineserver || echo /usr/lib/wine/wineserver)
export WINESERVER
mkdir -p "$HOME"

# A fresh prefix, with its server kept running so that later Wine commands
# neither pay for its start nor hold a caller's pipes open.
wine_fresh_prefix() {
  "$WINESERVER" -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1
  "$WINESERVER" -w
  "$WINESERVER" -p
  wine cmd /c exit >/dev/null 2>&1
}
