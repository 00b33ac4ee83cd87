#!/usr/bin/env bash
# The release command end to end, with a throwaway code-signing certificate
# made here: signed releases from a PEM pair, a PKCS#12 file with its password
# in a file or in the environment, an unsigned one, bad versions and a wrong
# password; then the signed setup installs under Wine in a prefix of its own,
# driven by the switches its manifest names.
#   release_test.sh SOURCE_DIR BUILD_DIR [PAYLOAD]
set -uo pipefail
src=$(cd "$1" && pwd) build=$(cd "$2" && pwd) payload=${3:-}
work=$build/release-test
rm -rf "$work"
mkdir -p "$work"
cd "$work"
unset ROLVA_VERSION ROLVA_PAYLOAD ROLVA_SIGN_PFX ROLVA_SIGN_CERT ROLVA_SIGN_KEY ROLVA_SIGN_PASSWORD \
  ROLVA_SIGN_PASSWORD_FILE ROLVA_TIMESTAMP_URL ROLVA_INSTALLER_URL

failures=0
check() {
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
# release DIST [NAME=VALUE...]: scripts/release into DIST, sharing one build
# folder; output in DIST.out, exit code in DIST.rc.
release() {
  local dist=$1
  shift
  env BUILD_DIR="$build/release-build" ROLVA_DIST_DIR="$work/$dist" "$@" "$src/scripts/release" \
    >"$dist.out" 2>"$dist.err"
  echo $? >"$dist.rc"
  cat "$dist.out" "$dist.err" >"$dist.log"
}
rc() { [ "$(cat "$1.rc")" "$2" 0 ]; }
one_reason() { [ "$(grep -c . "$1.err")" = 1 ] && grep -q "^release: .*$2" "$1.err"; }
py=python3
$py -c 'import yaml' 2>/dev/null || py=/usr/bin/python3
# field DIST FILE PATH: one value of a manifest file, read as YAML.
field() {
  $py - "$work/$1/winget/$2" "$3" <<'EOF'
import sys, yaml
value = yaml.safe_load(open(sys.argv[1], encoding="utf-8"))
for key in sys.argv[2].split("."):
    value = value[int(key)] if key.isdigit() else value[key]
print(value)
EOF
}
inst=Rolva.Rolva.installer.yaml

# A throwaway code-signing certificate and its key, also as PKCS#12.
password=rolva-test-password-7Qx
printf '%s\n' "$password" >pw
printf 'not-the-password\n' >wrongpw
openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 30 -subj "/CN=Rolva Release Test" \
  -addext extendedKeyUsage=codeSigning -addext keyUsage=critical,digitalSignature >/dev/null 2>&1
openssl pkcs12 -export -inkey key.pem -in cert.pem -out key.pfx -passout file:pw
verifies() { osslsigncode verify -in "$1" -CAfile "$work/cert.pem" >"$work/verify.log" 2>&1; }

# Bad versions stop the configure, with one line that says why.
for v in 1.2.x 70000.0 "" 1.2.3.4.5; do
  release bad ROLVA_VERSION="$v"
  check "version '$v' is refused with one line" rc bad -ne
  check "version '$v': the reason" one_reason bad "ROLVA_VERSION \"$v\" is not a version: 1 to 4 dot-separated"
done

# Signed from a PEM certificate and key, version 2.3.4.5.
pem=(ROLVA_SIGN_CERT=cert.pem ROLVA_SIGN_KEY=key.pem ROLVA_VERSION=2.3.4.5 ${payload:+ROLVA_PAYLOAD=$payload})
release a "${pem[@]}"
check "signed release succeeds" rc a -eq
check "it says signed and verified" grep -q "Rolva-Setup.exe 2.3.4.5, signed and verified" a.out
check "it lists every output" test -f a/Rolva-Setup.exe -a -f a/SHA256SUMS -a -f a/winget/Rolva.Rolva.yaml \
  -a -f a/winget/$inst -a -f a/winget/Rolva.Rolva.locale.ru-RU.yaml
check "osslsigncode verify accepts it against the certificate" verifies a/Rolva-Setup.exe
check "sha256sum -c accepts SHA256SUMS" bash -c 'cd a && sha256sum -c --quiet SHA256SUMS'
check "SHA256SUMS names the setup" grep -q ' Rolva-Setup.exe$' a/SHA256SUMS
sha=$(sha256sum <a/Rolva-Setup.exe | cut -c1-64)
check "the manifest's digest is the file's" test "$(field a $inst Installers.0.InstallerSha256 | tr A-F a-f)" = "$sha"
for f in Rolva.Rolva.yaml $inst Rolva.Rolva.locale.ru-RU.yaml; do
  check "$f: identifier, version, schema" test "$(field a $f PackageIdentifier) $(field a $f PackageVersion) $(field a $f ManifestVersion)" = "Rolva.Rolva 2.3.4.5 1.10.0"
done
check "the version manifest names the ru-RU default locale" test "$(field a Rolva.Rolva.yaml DefaultLocale)" = ru-RU
check "the locale is Russian" grep -q 'ShortDescription: "Rolva — такси' a/winget/Rolva.Rolva.locale.ru-RU.yaml
check "no installer URL: a placeholder that says so" bash -c "grep -q 'InstallerUrl: .*set-ROLVA_INSTALLER_URL' a/winget/$inst && grep -q 'ROLVA_INSTALLER_URL not given' a.out"

# The same inputs again: the same bytes. The key as PKCS#12, its password in
# a file or in the environment: the same signature.
release b "${pem[@]}"
check "a second release from the same inputs is byte-identical" diff -r a b
pfx=(ROLVA_SIGN_PFX=key.pfx ROLVA_VERSION=2.3.4.5 ${payload:+ROLVA_PAYLOAD=$payload})
release c "${pfx[@]}" ROLVA_SIGN_PASSWORD_FILE=pw
check "PKCS#12 with a password file: the same signed file" cmp a/Rolva-Setup.exe c/Rolva-Setup.exe
release d "${pfx[@]}" ROLVA_SIGN_PASSWORD="$password"
check "PKCS#12 with the password in the environment: the same signed file" cmp a/Rolva-Setup.exe d/Rolva-Setup.exe
check "the password appears in no output" bash -c "! grep -rqF '$password' ./*.log"

# A wrong password: a clear failure, and nothing under the release's names
# (an earlier release's files in the folder are gone too).
cp -r a e
release e "${pfx[@]}" ROLVA_SIGN_PASSWORD_FILE=wrongpw
check "a wrong password fails" rc e -ne
check "a wrong password: one line that says so" one_reason e "failed: wrong password or unreadable key"
check "a wrong password leaves no file under the release's names" test ! -e e/Rolva-Setup.exe -a ! -e e/SHA256SUMS -a ! -e e/winget

# A payload program that is signed already (here by another certificate) is
# packed as it is; it is installed below.
openssl req -x509 -newkey rsa:2048 -nodes -keyout vendor.key -out vendor.pem -days 30 -subj "/CN=Rolva Vendor Test" \
  -addext extendedKeyUsage=codeSigning >/dev/null 2>&1
osslsigncode sign -certs vendor.pem -key vendor.key -h sha256 -in "${payload:-$build/app/Rolva.exe}" -out vendor.exe >/dev/null
release v "${pem[@]}" ROLVA_PAYLOAD="$work/vendor.exe"
check "release with a signed payload succeeds" rc v -eq

# No key: the default version, unsigned, and it says so; the very file the
# ordinary build makes.
release u ${payload:+ROLVA_PAYLOAD=$payload}
check "unsigned release succeeds" rc u -eq
check "it says NOT signed" bash -c 'grep -q "NOT signed" u.out && grep -q "1.0.0, NOT signed" u.out'
check "it carries no signature" bash -c '! osslsigncode extract-signature -in u/Rolva-Setup.exe -out u.sig >/dev/null 2>&1'
check "it is the ordinary build's Rolva-Setup.exe" cmp u/Rolva-Setup.exe "$build/dist/Rolva-Setup.exe"
check "its manifest says 1.0.0" test "$(field u $inst PackageVersion)" = 1.0.0

# A release that fails at any write into its folder (a tool that fails, a disk
# that fills up) leaves nothing under the release's names, nor its staging
# folder; an unrelated file stays. The failures come from the tools on PATH:
# each one below is shadowed by a copy of shim.sh, which counts the calls
# that touch the release folder and, at the chosen one, does the work and
# then fails as a full disk would.
shims=$work/shims
mkdir -p "$shims"
cat >"$shims/shim.sh" <<'EOF'
#!/bin/bash
name=${0##*/}
real=$(PATH=$SHIM_REAL_PATH command -v "$name") || exit 127
touches=0
case "$PWD/" in "$SHIM_DIST"/*) touches=1 ;; esac
for a in "$@"; do case "$a" in "$SHIM_DIST" | "$SHIM_DIST"/*) touches=1 ;; esac; done
if [ $touches = 1 ]; then
  n=$(($(<"$SHIM_COUNT") + 1))
  echo $n >"$SHIM_COUNT"
  echo "$n $name $*" >>"$SHIM_CALLS"
  if [ "$n" = "$SHIM_FAIL_AT" ]; then
    "$real" "$@"
    echo "$name: No space left on device" >&2
    exit 1
  fi
fi
exec "$real" "$@"
EOF
chmod +x "$shims/shim.sh"
for tool in cp mv chmod sha256sum python3 mkdir mktemp rmdir ln install touch tee dd truncate; do
  command -v "$tool" >/dev/null && ln -sf shim.sh "$shims/$tool"
done
# shimmed NAME FAIL_AT: an unsigned release into NAME over an earlier release
# and a user's file, failing at the FAIL_AT-th write (0: none).
shimmed() {
  rm -rf "$1"
  cp -r u "$1"
  echo notes >"$1/notes.txt"
  echo 0 >"$1.count"
  : >"$1.calls"
  release "$1" PATH="$shims:$PATH" SHIM_REAL_PATH="$PATH" SHIM_DIST="$work/$1" SHIM_COUNT="$work/$1.count" \
    SHIM_CALLS="$work/$1.calls" SHIM_FAIL_AT="$2" ${payload:+ROLVA_PAYLOAD=$payload}
}
shimmed f0 0
check "with the shims, the release succeeds" rc f0 -eq
check "with the shims, it is the same release" diff -r -x notes.txt u f0
writes=$(cat f0.count)
check "every kind of write into the release folder was seen ($writes)" \
  bash -c "grep -q ' python3 ' f0.calls && grep -q ' sha256sum' f0.calls && grep -q ' cp ' f0.calls && grep -q ' mv ' f0.calls"
for ((n = 1; n <= writes; n++)); do
  shimmed f$n $n
  what="failure at write $n ($(sed -n "${n}s/^[0-9]* \([a-z0-9]*\).*/\1/p" f0.calls))"
  check "$what: the release fails" rc f$n -ne
  check "$what: it says why" bash -c "tail -n1 f$n.err | grep -q '^release: '"
  check "$what: nothing of the release is left, the user's file stays" test "$(ls -A f$n)" = notes.txt
done

# ---- under Wine, in a prefix of its own ------------------------------------
. "$src/scripts/wine-env.sh" "$work"
trap '"$WINESERVER" -k 2>/dev/null || true' EXIT
wine_fresh_prefix
winpath() { winepath -w "$1" 2>/dev/null; }
# The version block as Windows reads it, padded to four numbers.
for r in "a 2.3.4.5 2.3.4.5" "u 1.0.0 1.0.0.0"; do
  set -- $r
  wine "$build/tests/version_info.exe" "$(winpath "$work/$1/Rolva-Setup.exe")" "$(winpath "$work/$1.version")"
  check "$1: version block $2 / $3" test "$(tr -d '\r' <"$1.version")" = "FileVersion=$2
ProductVersion=$2
FixedFileVersion=$3
FixedProductVersion=$3"
done

# Installed with the manifest's switches: silent, into the folder given by
# its install-location switch (a folder with blanks, put into the switch as
# the package manager does, on one command line); the registration it writes
# is the one the manifest names.
target='C:\rolva  release'
silent=$(field a $inst InstallerSwitches.Silent)
location=$(field a $inst InstallerSwitches.InstallLocation)
code=$(field a $inst ProductCode)
check "the manifest quotes the install location" test "$location" = '/D="<INSTALLPATH>"'
printf '"%s" %s %s\r\nexit %%errorlevel%%\r\n' "$(winpath "$work/a/Rolva-Setup.exe")" "$silent" \
  "${location/<INSTALLPATH>/$target}" >install.cmd
timeout 300 wine cmd /c install.cmd >/dev/null 2>&1
echo $? >install.rc
check "the signed setup installs with the manifest's switches" rc install -eq
dir="$WINEPREFIX/drive_c/rolva  release"
check "into the manifest's install location" test -f "$dir/Rolva.exe"
check "the installed uninstall.exe is the signed setup" cmp a/Rolva-Setup.exe "$dir/uninstall.exe"
check "the installed uninstall.exe verifies" verifies "$dir/uninstall.exe"
check "the installed Rolva.exe is signed and verifies" verifies "$dir/Rolva.exe"
key="Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$code"
regval() { wine reg query "$1\\$key" /v "$2" >reg.out 2>&1 && tr -d '\r' <reg.out | sed -n "s/^ *$2 *REG_SZ *//p"; }
check "the product code names the key the setup wrote, with DisplayVersion 2.3.4.5" \
  test "$(regval HKCU DisplayVersion)" = 2.3.4.5
check "the registered version is the manifest's" test "$(regval HKCU DisplayVersion)" = "$(field a $inst PackageVersion)"
for v in DisplayName Publisher DisplayVersion; do
  check "registered $v as the manifest says" test "$(regval HKCU $v)" = "$(field a $inst AppsAndFeaturesEntries.0.$v)"
done
check "registered InstallLocation is the switch's folder" test "$(regval HKCU InstallLocation)" = "$target"
check "user scope: nothing in the machine's hive" bash -c "! wine reg query 'HKLM\\$key' >/dev/null 2>&1"
log=$(find "$WINEPREFIX/drive_c/users" -name rolva-setup.log | head -n1)
first_line_ends() { [[ "$(head -n1 "$log")" == *" $1" ]]; }
check "the first log line shows version 2.3.4.5 and the folder" first_line_ends 'setup 2.3.4.5, args ["/S" "/D=C:\\rolva  release"]'

timeout 300 wine v/Rolva-Setup.exe /S '/D=C:\rolva-vendor'
check "a payload signed already is installed as it was given" cmp vendor.exe "$WINEPREFIX/drive_c/rolva-vendor/Rolva.exe"

echo "$failures failed"
[ $failures = 0 ]
