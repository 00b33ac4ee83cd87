#!/usr/bin/env bash
# A full drive: a small tmpfs mapped as a Wine drive holds an installation;
# with the drive nearly full, an update fails with its Russian message and
# exit code 1, and the previous program stays byte for byte and still runs.
# Then, with room for the program but not for the uninstaller, the update
# stops at the uninstaller before anything is moved: the previous program
# and uninstaller both stay, and no ".new" file is left. A silent uninstall by
# the installed uninstaller (on a volume of its own) clears everything.
# Needs root to mount; exits 77 (skipped) where mounting is not possible.
# Usage: full_disk.sh BUILD_DIR
set -uo pipefail

build=$(cd "$1" && pwd)
src=$(cd "$(dirname "$0")/../.." && pwd)
if [ -z "${WINEPREFIX:-}" ]; then . "$src/scripts/wine-env.sh" "$build"; fi
setup=$build/dist/Rolva-Setup.exe
app=$build/app/Rolva.exe
probe=$build/tests/app_starts.exe

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*"; status=1; }
status=0

[ "$(id -u)" = 0 ] || skip "mounting a tmpfs needs root"
[ -d "$WINEPREFIX/dosdevices" ] || skip "no Wine prefix at $WINEPREFIX"

# A free drive letter for this prefix.
letter=
for l in x w v u t s; do
  if [ ! -e "$WINEPREFIX/dosdevices/$l:" ]; then letter=$l; break; fi
done
[ -n "$letter" ] || skip "no free drive letter"
L=${letter^^}
drive=$WINEPREFIX/dosdevices/$letter:
mnt=$(mktemp -d "$build/fulldisk.XXXXXX")
mounted=0

# Wine commands write to files, never to the pipes of the caller.
out=$mnt.out
w() { wine "$@" >>"$out" 2>&1; }

cleanup() {
  if [ "$mounted" = 1 ]; then
    # Whatever a failed step left registered on the drive goes with it.
    w "$setup" /uninstall /S
    umount "$mnt" 2>/dev/null || umount -l "$mnt" 2>/dev/null
  fi
  rm -f "$drive"
  rmdir "$mnt" 2>/dev/null
  rm -f "$out"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

app_size=$(stat -c %s "$app")
setup_size=$(stat -c %s "$setup")
# Room for an installation (the program and the uninstaller) twice over: the
# filler then sets how much is left.
size_k=$(( 2 * (app_size + setup_size) / 1024 + 512 ))
mount -t tmpfs -o "size=${size_k}k" tmpfs "$mnt" 2>/dev/null || skip "cannot mount a tmpfs here"
mounted=1
ln -sfn "$mnt" "$drive"

# The log in the user's temporary folder (on C:), as a Linux path.
wine cmd /c 'echo %TEMP%' >"$mnt.temp" 2>/dev/null
temp=$(tr -d '\r\n' <"$mnt.temp")
rm -f "$mnt.temp"
case "$temp" in
  [Cc]:\\*) log="$WINEPREFIX/drive_c/$(printf '%s' "${temp:3}" | tr '\\' /)/rolva-setup.log" ;;
  *) echo "FAIL: temporary folder '$temp' is not on C:"; exit 1 ;;
esac
lines() { [ -f "$log" ] && wc -l <"$log" || echo 0; }

avail() { df --output=avail -B1 "$mnt" | tail -1 | tr -d ' '; }
# Fills the drive until `room` bytes are left.
fill() {
  rm -f "$mnt/filler"
  local free
  free=$(avail)
  if [ "$free" -le "$1" ]; then fail "only $free bytes free, want $1 left"; return; fi
  head -c $(( free - $1 )) /dev/zero >"$mnt/filler" || fail "filler not written"
  echo "drive $L: $(avail) bytes left"
}

dir="$L:\\Rolva"
udir=$mnt/Rolva

# The first install.
w "$setup" /S "/D=$dir"
rc=$?
[ "$rc" = 0 ] || { fail "first install exit $rc"; tail -3 "$log"; exit 1; }
cmp -s "$udir/Rolva.exe" "$app" || fail "first install: Rolva.exe differs from the payload"

# The previous version: a program told apart from the new one.
{ cat "$app"; printf '\nprevious version of Rolva\n'; } >"$udir/Rolva.exe"
{ cat "$setup"; printf '\nprevious uninstaller\n'; } >"$udir/uninstall.exe"
cp "$udir/Rolva.exe" "$mnt.prev-app"
cp "$udir/uninstall.exe" "$mnt.prev-uninst"
trap 'rm -f "$mnt.prev-app" "$mnt.prev-uninst"; cleanup' EXIT

# Runs an update over the drive left with `room` bytes and expects it to fail
# with exit 1 and a last log line starting with `want` followed by a cause.
update_fails() {
  local room=$1 want=$2 what=$3 runner=${4:-$setup} mark rc last
  fill "$room"
  mark=$(lines)
  w "$runner" /S
  rc=$?
  [ "$rc" = 1 ] || fail "$what: exit $rc, want 1"
  last=$(tail -n +$((mark + 1)) "$log" | tail -1 | cut -c21-)
  case "$last" in
    "$want"?*) echo "ok: $last" ;;
    *) fail "$what: last log line '$last', want '$want<cause>'" ;;
  esac
}

# 1. No room for the new program.
update_fails $(( app_size / 2 )) "error: не удалось записать $dir\\Rolva.exe: " "update on a full drive"
cmp -s "$udir/Rolva.exe" "$mnt.prev-app" || fail "the previous Rolva.exe changed"
cmp -s "$udir/uninstall.exe" "$mnt.prev-uninst" || fail "the previous uninstall.exe changed"
w "$probe" "$dir\\Rolva.exe"
rc=$?
[ "$rc" = 0 ] || fail "the previous Rolva.exe does not start (app_starts exit $rc)"

# 2. Room for the program, none for the uninstaller: both new files are
# written beside the old ones before anything is moved, so the update stops
# with the previous program and uninstaller in place. This update runs from a copy of
# the setup with a 64 KiB tail after its payload, as a signature adds: the
# uninstaller it writes (that copy) is then well over a page larger than the
# program, whatever the sizes of the demo program and the setup (the drive
# counts whole pages, and the filler's last page rounds the room down).
tailed=$mnt.tailed-setup.exe
{ cat "$setup"; head -c 65536 /dev/zero; } >"$tailed"
trap 'rm -f "$mnt.prev-app" "$mnt.prev-uninst" "$tailed"; cleanup' EXIT
rm -f "$udir/Rolva.exe.new"
update_fails $(( app_size + (setup_size + 65536 - app_size) / 2 )) "error: не удалось записать программу удаления: " \
  "update without room for the uninstaller" "$tailed"
cmp -s "$udir/Rolva.exe" "$mnt.prev-app" || fail "the previous Rolva.exe changed"
cmp -s "$udir/uninstall.exe" "$mnt.prev-uninst" || fail "the previous uninstall.exe changed"
[ "$(ls -A "$udir" | tr '\n' ' ')" = "Rolva.exe uninstall.exe " ] || fail "left in the folder: $(ls -A "$udir" | tr '\n' ' ')"

# The uninstall that Windows would start, from the drive: it removes itself
# after exit, in place, since its drive is another volume than the temp folder.
rm -f "$mnt/filler"
w "$dir\\uninstall.exe" /uninstall /S
rc=$?
[ "$rc" = 0 ] || fail "uninstall exit $rc"
for _ in $(seq 1 40); do [ -e "$udir" ] || break; sleep 1; done
[ ! -e "$udir" ] || fail "the install folder stays: $(ls -A "$udir" | tr '\n' ' ')"
if wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Rolva' >/dev/null 2>&1; then
  fail "the uninstall entry stays"
fi

[ "$status" = 0 ] && echo "full disk: ok"
exit $status
