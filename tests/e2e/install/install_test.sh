#!/usr/bin/env bash
# usage: install_test.sh BUILD_DIR
# Installs the build into a temporary prefix, checks what lands where, starts the installed programs'
# headless commands; then builds the .deb with CPack and checks its contents and that its program starts.
set -euo pipefail
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$tmp/usr" >/dev/null
for f in lib/dovexlcmms17/DovexLCMMS17 lib/dovexlcmms17/log.dbf lib/dovexlcmms17/log.dbt bin/DovexLCMMS17 \
         bin/dbfutility bin/lcm-query share/applications/dovexlcmms17.desktop share/applications/dbfutility.desktop \
         share/icons/hicolor/scalable/apps/dovexlcmms17.svg share/icons/hicolor/scalable/apps/dbfutility.svg; do
  [ -e "$tmp/usr/$f" ] || fail "$f is not installed"
done
[ -L "$tmp/usr/bin/DovexLCMMS17" ] || fail "bin/DovexLCMMS17 is not a link into the program's folder"
cmp -s "$tmp/usr/lib/dovexlcmms17/log.dbf" "$build/dist/log.dbf" || fail "the installed log is not the empty log"
version=$(env -u DISPLAY "$tmp/usr/bin/DovexLCMMS17" --version)
[[ "$version" =~ ^DovexLCMMS17\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "--version printed '$version'"
# --check beside the installed program: no Medisoft here, so the first check fails with its message.
set +e
check=$(env -u DISPLAY "$tmp/usr/bin/DovexLCMMS17" --check)
code=$?
set -e
[ "$code" -eq 1 ] || fail "--check exited $code"
[[ "$check" == "Settings and log: ok"$'\n'"Registry values: Not Installed - "* ]] || fail "--check printed '$check'"
"$tmp/usr/bin/lcm-query" --help >/dev/null || fail "lcm-query does not start"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$tmp/usr/share/applications/dovexlcmms17.desktop" "$tmp/usr/share/applications/dbfutility.desktop" \
    || fail "desktop entries are not valid"
fi
grep -qx 'Exec=dbfutility %f' "$tmp/usr/share/applications/dbfutility.desktop" || fail "dbfutility's entry does not pass the file"

# The Debian package.
(cd "$tmp" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/pkg" >/dev/null) || fail "cpack failed"
deb=$(ls "$tmp"/pkg/*.deb)
info=$(dpkg-deb -I "$deb")
grep -q '^ Package: dovexlcmms17$' <<<"$info" || fail "package name: $info"
grep -q '^ Depends: .*libqt6widgets6' <<<"$info" || fail "Qt is not among the dependencies: $info"
contents=$(dpkg-deb -c "$deb")
grep -q './usr/share/applications/dbfutility.desktop' <<<"$contents" || fail "the .deb lacks the desktop entries"
dpkg-deb -x "$deb" "$tmp/root"
version=$(env -u DISPLAY "$tmp/root/usr/bin/DovexLCMMS17" --version)
[[ "$version" == DovexLCMMS17\ * ]] || fail "the packaged program printed '$version'"
echo "installed and packaged: $(basename "$deb")"
