# installer.sh WIN_BUILD LINUX_BUILD: the Windows setup under Wine, in a fresh private 32-bit prefix of its own (the
# setup writes machine-wide registry values that the other tests' programs would read). The package is built signed
# with a throwaway certificate (openssl) and checked with osslsigncode; a newer setup built unsigned says so. Then:
# a silent install (over an earlier zip installation's settings file, which it copies into the data folder) lays out
# programs, data folder, registry values and Start-menu entries; the program started from its shortcut answers the
# Linux lcm-query and logs into the data folder; a newer setup run silently while the program answers closes it,
# replaces it and keeps every log row and the settings; a setup run while a file of the installation is held open
# (dbfutility running) exits non-zero and changes nothing; a silent uninstall keeps the data folder with its log and
# /PURGE removes it. Prints the minutes it took and the setup's size.
# Exit status 77: skipped (no Linux lcm-query, no X server, no makensis/osslsigncode/openssl).
WINEPREFIX="$(cd "$1" && pwd)/wineprefix-installer"
. "$(dirname "$0")/wine-test-start.sh"
root=$(cd "$(dirname "$0")/../.." && pwd)
for tool in makensis osslsigncode openssl; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing (scripts/windows/install-deps)"; exit 77; }
done

# winemenubuilder would write menu entries for the shortcuts into $HOME.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DOVEX_SIGN_CERT DOVEX_SIGN_KEY DOVEX_SIGN_PKCS11_MODULE DOVEX_SIGN_PASS_FILE
export DOVEX_SETUP_COMPRESSOR=zlib # several times faster to build than the release's lzma
started=$(date +%s)
minutes() { awk -v s="$started" -v e="$(date +%s)" 'BEGIN { printf "%.1f", (e - s) / 60 }'; }

work=$(mktemp -d)
cleanup() {
  wine taskkill /f /im DovexLCMMS17.exe >/dev/null 2>&1
  wine taskkill /f /im dbfutility.exe >/dev/null 2>&1
  wineserver -k 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
"$root/scripts/windows/make-prefix" || fail "make-prefix"

drive_c="$WINEPREFIX/drive_c"
inst="$drive_c/Dovex LCMMS"
inst_win='C:\Dovex LCMMS'
data="$drive_c/ProgramData/DovexLCMMS17"
menu="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/DovexLCMMS17"
setup_key='HKLM\Software\Quorin\ZerIduz Medisoft'
run_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\DovexLCMMS17'

# A registry value as the 32-bit programs see it (empty when missing).
reg_value() {
  wine reg query "$1" /v "$2" /reg:32 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 \{2,\}REG_[A-Z_]* \{2,\}//p"
}
# Runs a setup or uninstaller silently, as an administrator's script does: through cmd, so that a /D= with blanks
# arrives as written. The exit code is the program's; Wine's messages (the stubs' arguments) go to $work/wine.err.
run_silently() {
  local exe_win=$1
  shift
  WINEDEBUG=-all,fixme+icacls,fixme+netsh wine cmd /c "$exe_win $*" >"$work/setup.out" 2>"$work/wine.err"
}
# The rows of a dBase table, from its header.
rows() { python3 -c 'import sys; f = open(sys.argv[1], "rb").read(8); print(int.from_bytes(f[4:8], "little"))' "$1"; }
# Waits until the data folder's log has at least $1 rows.
wait_rows() {
  for _ in $(seq 1 40); do
    [ "$(rows "$data/log.dbf")" -ge "$1" ] && return 0
    sleep 0.25
  done
  return 1
}
accepts() { python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 1).close()" 2>/dev/null; }
wait_listening() {
  for _ in $(seq 1 240); do
    accepts && return 0
    sleep 0.5
  done
  return 1
}
wait_closed() {
  for _ in $(seq 1 120); do
    accepts || return 0
    sleep 0.5
  done
  return 1
}

# --- The package, signed with a throwaway certificate.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 2 \
  -subj "/CN=DovexLCMMS17 test signer" -addext "keyUsage=critical,digitalSignature" \
  -addext "extendedKeyUsage=codeSigning" >/dev/null 2>&1 || fail "openssl: no throwaway certificate"
DOVEX_SIGN_CERT="$work/cert.pem" DOVEX_SIGN_KEY="$work/key.pem" DOVEX_BUILD_DIR="$linux_build" \
  DOVEX_WIN32_BUILD_DIR="$win_build" "$root/scripts/windows/package" "$work/out" >"$work/package.out" 2>"$work/package.err" \
  || { cat "$work/package.err"; fail "package"; }
setup1=$(ls "$work"/out/DovexLCMMS17-*-setup.exe) || fail "no setup written: $(cat "$work/package.out")"
zip=$(tail -n 1 "$work/package.out")
[ -f "$zip" ] || fail "no zip written: $zip"
grep -q "NOT signed" "$work/package.err" && fail "the signed package says it is unsigned: $(cat "$work/package.err")"
version1=$(basename "$setup1" | sed 's/^DovexLCMMS17-\(.*\)-setup\.exe$/\1/')
version2="${version1%.*}.$(( ${version1##*.} + 1 ))"
version3="${version1%.*}.$(( ${version1##*.} + 2 ))"
osslsigncode verify -CAfile "$work/cert.pem" -in "$setup1" >"$work/verify.out" 2>&1 \
  || { cat "$work/verify.out"; fail "the setup's signature does not verify"; }
echo "setup $version1 signed and verified ($(du -k "$setup1" | cut -f1) KiB with zlib)"
python3 -m zipfile -e "$zip" "$work/stage" || fail "unzip $zip"
stage=$(ls -d "$work"/stage/DovexLCMMS17-*-win32)

# --- Silent install, into the folder of an earlier zip installation whose settings file it adopts.
mkdir -p "$inst"
printf '[Options]\r\nLogging=0\r\n' >"$inst/DovexLCMMS17.NFO"
run_silently "$(winepath -w "$setup1")" /S "/D=$inst_win"
status=$?
[ "$status" -eq 0 ] || { cat "$work/wine.err"; fail "the setup ended with $status"; }
for f in DovexLCMMS17.exe dbfutility.exe lcm-query.exe Qt6Core.dll platforms/qwindows.dll README.txt uninstall.exe; do
  [ -f "$inst/$f" ] || fail "$f not installed"
done
for f in log.dbf log.dbt; do
  [ -f "$data/$f" ] || fail "no $f in the data folder"
  [ ! -e "$inst/$f" ] || fail "$f beside the programs"
done
[ "$(reg_value "$setup_key" SetupVer)" = "$version1" ] || fail "SetupVer: $(reg_value "$setup_key" SetupVer)"
[ "$(reg_value "$setup_key" DataFolder)" = 'C:\ProgramData\DovexLCMMS17' ] || fail "DataFolder: $(reg_value "$setup_key" DataFolder)"
[ "$(reg_value "$run_key" DovexLCMMS17)" = "\"$inst_win\\DovexLCMMS17.exe\"" ] || fail "Run: $(reg_value "$run_key" DovexLCMMS17)"
for v in "DisplayName=DovexLCMMS17" "DisplayVersion=$version1" "Publisher=Quorin" "InstallLocation=$inst_win" \
  "UninstallString=\"$inst_win\\uninstall.exe\"" "QuietUninstallString=\"$inst_win\\uninstall.exe\" /S"; do
  [ "$(reg_value "$uninstall_key" "${v%%=*}")" = "${v#*=}" ] || fail "${v%%=*}: $(reg_value "$uninstall_key" "${v%%=*}")"
done
cmp -s "$inst/DovexLCMMS17.NFO" "$data/DovexLCMMS17.NFO" || fail "the zip installation's settings not copied into the data folder"
rm "$inst/DovexLCMMS17.NFO"
for l in DovexLCMMS17 dbfutility "Transaction log folder" "README for the administrator"; do
  [ -f "$menu/$l.lnk" ] || fail "no Start-menu entry $l"
done
# Wine's icacls and netsh are stubs that print what they were asked: the grant by SID and the firewall rule.
grep -q 'icacls.exe" "C:\\\\ProgramData\\\\DovexLCMMS17" "/grant" "\*S-1-5-32-545:(OI)(CI)M"' "$work/wine.err" \
  || { cat "$work/wine.err"; fail "no modify grant for the Users group's SID on the data folder"; }
grep 'netsh.exe" L"advfirewall" L"firewall" L"add" L"rule" L"name=DovexLCMMS17" L"dir=in" L"action=allow"' "$work/wine.err" |
  grep -q 'L"program=C:\\\\Dovex LCMMS\\\\DovexLCMMS17.exe" L"enable=yes" L"profile=domain,private"' \
  || { cat "$work/wine.err"; fail "no inbound firewall rule for the program"; }
for f in DovexLCMMS17.exe dbfutility.exe uninstall.exe; do
  osslsigncode verify -CAfile "$work/cert.pem" -in "$inst/$f" >"$work/verify.out" 2>&1 \
    || { cat "$work/verify.out"; fail "the installed $f is not signed"; }
done
echo "installed: programs, data folder, SetupVer, DataFolder, Run, Add/Remove entry, Start menu, grant, firewall rule; signatures verified ($(minutes) min)"

# --- A practice, and the program started from its shortcut answers and logs into the data folder.
(cd "$inst" && wine dovex-demodata.exe --root 'C:\MediData' --patients 40 --version-file 'C:\MediData\Version.txt') \
  >"$work/demodata.out" 2>&1 || { cat "$work/demodata.out"; fail "dovex-demodata.exe"; }
cp "$drive_c/MediData/Version.txt" "$inst/Version.txt"
wine reg add 'HKCU\Software\MediSoft' /v 'Root Data Path' /t REG_SZ /d 'C:\MediData\' /f >/dev/null 2>&1 || fail "reg add"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("", 0)); print(s.getsockname()[1]); s.close()')
printf '%s\r\n' "[Options]" "TransferType=TCP" "CommPort=" 'DataPath=C:\MediData\DEMO01\' "NetworkRequest=" \
  "NetworkResult=" "TCPPort=$port" "Logging=1" >"$data/DovexLCMMS17.NFO"
chart=$(cd "$inst" && wine adt2csv.exe 'C:\MediData\DEMO01\mwcas.adt' 2>/dev/null | python3 -c '
import csv, sys
rows = [r["Chart Number"] for r in csv.DictReader(sys.stdin) if r.get("Chart Number")]
print(rows[0] if rows else "")')
[ -n "$chart" ] || fail "no chart number in mwcas.adt"

DOVEX_UNATTENDED_ANSWERS= wine start /unix "$menu/DovexLCMMS17.lnk" >/dev/null 2>&1 || fail "wine start the shortcut"
wait_listening || fail "the program started from its shortcut does not listen on $port"
answer=$("$lcm_query" --timeout 30000 "127.0.0.1:$port" "$chart") || fail "lcm-query $chart: $answer"
grep -q "^PID|1|$chart|" <<<"$answer" || fail "no PID of $chart: $answer"
wait_rows 1 || fail "no row in the data folder's log"
for f in log.dbf DovexLCMMS17.NFO; do
  [ ! -e "$inst/$f" ] || fail "the program wrote $f beside itself"
done
echo "the installed program answers ADT^A19 for $chart and logs into the data folder ($(minutes) min)"

# --- A newer setup while the program answers: it closes the program, replaces it and keeps every row and the
# settings. Every answer the client received has its row.
DOVEX_VERSION_FILE="$drive_c/MediData/Version.txt" "$root/scripts/windows/make-setup" "$stage" "$version2" \
  "$work/v2/DovexLCMMS17-$version2-setup.exe" >/dev/null 2>"$work/make-setup.err" || { cat "$work/make-setup.err"; fail "make-setup $version2"; }
grep -q "NOT signed" "$work/make-setup.err" || fail "the unsigned setup does not say so: $(cat "$work/make-setup.err")"
settings_sum=$(md5sum <"$data/DovexLCMMS17.NFO")
rows_before=$(rows "$data/log.dbf")
rm -f "$work/stop" "$work/answered"
(
  n=0
  while [ ! -f "$work/stop" ]; do
    if "$lcm_query" --timeout 10000 "127.0.0.1:$port" "$chart" 2>/dev/null | grep -q "^PID|1|$chart|"; then
      n=$((n + 1))
      echo "$n" >"$work/answered"
    else
      sleep 0.2
    fi
  done
) &
asker=$!
for _ in $(seq 1 60); do
  [ -f "$work/answered" ] && break
  sleep 0.5
done
run_silently "$(winepath -w "$work/v2/DovexLCMMS17-$version2-setup.exe")" /S
status=$?
touch "$work/stop"
wait "$asker"
[ "$status" -eq 0 ] || { cat "$work/wine.err"; fail "the newer setup ended with $status"; }
answered=$(cat "$work/answered" 2>/dev/null || echo 0)
rows_after=$(rows "$data/log.dbf")
accepts && fail "the program still answers after the upgrade"
[ "$(reg_value "$setup_key" SetupVer)" = "$version2" ] || fail "SetupVer after the upgrade: $(reg_value "$setup_key" SetupVer)"
[ "$(reg_value "$uninstall_key" DisplayVersion)" = "$version2" ] || fail "DisplayVersion after the upgrade"
cmp -s "$drive_c/MediData/Version.txt" "$inst/Version.txt" || fail "Version.txt not installed with the programs"
[ "$(md5sum <"$data/DovexLCMMS17.NFO")" = "$settings_sum" ] || fail "the settings file changed"
[ "$answered" -gt 0 ] || fail "no answer while the setup ran"
[ "$rows_after" -ge $((rows_before + answered)) ] || fail "log rows: $rows_before before, $answered answers, $rows_after after"
echo "upgrade to $version2 while answering: $answered answers, rows $rows_before -> $rows_after, settings kept ($(minutes) min)"
DOVEX_UNATTENDED_ANSWERS= wine start /unix "$menu/DovexLCMMS17.lnk" >/dev/null 2>&1 || fail "wine start the shortcut"
wait_listening || fail "the upgraded program does not listen"
"$lcm_query" --timeout 30000 "127.0.0.1:$port" "$chart" | grep -q "^PID|1|$chart|" || fail "the upgraded program does not answer"
wait_rows $((rows_after + 1)) || fail "the upgraded program did not log: $(rows "$data/log.dbf") rows after $rows_after"
echo "the upgraded program answers again ($(minutes) min)"

# --- A file held open (dbfutility runs from the installation): the setup stops non-zero and changes nothing.
snapshot() {
  (cd "$drive_c" && find "Dovex LCMMS" ProgramData/DovexLCMMS17 -type f -exec md5sum {} + | sort)
  for v in SetupVer DataFolder; do reg_value "$setup_key" "$v"; done
  reg_value "$uninstall_key" DisplayVersion
  reg_value "$run_key" DovexLCMMS17
}
"$root/scripts/windows/make-setup" "$stage" "$version3" "$work/v3/DovexLCMMS17-$version3-setup.exe" >/dev/null 2>&1 \
  || fail "make-setup $version3"
wine start /unix "$inst/dbfutility.exe" >/dev/null 2>&1 || fail "wine start dbfutility.exe"
# Wine's tasklist lists nothing; its processes show their Windows command line to ps.
dbfutility_runs() { pgrep -f -x 'C:\\Dovex LCMMS\\dbfutility\.exe' >/dev/null; }
for _ in $(seq 1 60); do
  dbfutility_runs && break
  sleep 0.5
done
dbfutility_runs || fail "dbfutility.exe does not run"
sleep 2 # its DLLs loaded
# The program itself is closed first (as the setup would close it), so that only dbfutility holds files.
wine "$inst/DovexLCMMS17.exe" --quit >"$work/quit.out" 2>/dev/null || fail "DovexLCMMS17.exe --quit: $(cat "$work/quit.out")"
wait_closed || fail "the program still answers after --quit"
before=$(snapshot)
run_silently "$(winepath -w "$work/v3/DovexLCMMS17-$version3-setup.exe")" /S
status=$?
[ "$status" -ne 0 ] || fail "the setup succeeded over a file held open"
[ "$(snapshot)" = "$before" ] || { diff <(echo "$before") <(snapshot); fail "the failed setup changed the installation"; }
wine taskkill /f /im dbfutility.exe >/dev/null 2>&1
echo "setup $version3 with dbfutility.exe held open: exit code $status, nothing changed ($(minutes) min)"

# --- Uninstall keeps the data folder; /PURGE removes it.
rows_kept=$(rows "$data/log.dbf")
# The uninstaller returns at once and works on from a copy in the temporary folder: its work is waited for.
uninstall() {
  (cd "$inst" && run_silently uninstall.exe "$@") || fail "the uninstaller ended with $?"
  for _ in $(seq 1 120); do
    [ -z "$(reg_value "$uninstall_key" DisplayName)" ] && [ ! -e "$inst/DovexLCMMS17.exe" ] && break
    sleep 0.5
  done
  timeout 120 wineserver -w
}
uninstall /S
[ ! -e "$inst" ] || fail "the program folder is left: $(ls -R "$inst" | head)"
[ -d "$menu" ] && fail "the Start-menu entries are left"
for v in "$setup_key SetupVer" "$setup_key DataFolder" "$run_key DovexLCMMS17" "$uninstall_key DisplayName"; do
  [ -z "$(reg_value ${v% *} ${v##* })" ] || fail "$v is left"
done
grep -q 'netsh.exe" L"advfirewall" L"firewall" L"delete" L"rule" L"name=DovexLCMMS17"' "$work/wine.err" \
  || fail "the firewall rule is not removed"
[ "$(rows "$data/log.dbf")" -eq "$rows_kept" ] || fail "the log lost rows in the uninstall"
[ "$(md5sum <"$data/DovexLCMMS17.NFO")" = "$settings_sum" ] || fail "the settings file changed in the uninstall"
echo "uninstalled; the data folder keeps $rows_kept log rows and the settings ($(minutes) min)"

run_silently "$(winepath -w "$work/v2/DovexLCMMS17-$version2-setup.exe")" /S /AUTOSTART=0 "/D=$inst_win" \
  || fail "the setup with /AUTOSTART=0 ended with $?"
[ -z "$(reg_value "$run_key" DovexLCMMS17)" ] || fail "Run written with /AUTOSTART=0"
[ "$(rows "$data/log.dbf")" -eq "$rows_kept" ] || fail "a new installation replaced the kept log"
uninstall /S /PURGE
[ ! -e "$data" ] || fail "/PURGE left the data folder: $(ls "$data")"
echo "reinstalled with /AUTOSTART=0 over the kept log; uninstall /PURGE removed the data folder"
echo "setup $(du -k "$setup1" | cut -f1) KiB (zlib); installer tests took $(minutes) min"
echo "PASS"
