# e2e-client.sh WIN_BUILD LINUX_BUILD ACE32 INS_EXPORT: the practice's own set-up under Wine. The zip's program,
# unpacked on its own, with the client library's 32-bit ace32.dll (the test peer's, built for Windows) beside it
# and no ClientLibrary set, reads the practice through the library from the Linux database server on loopback
# (DataPath=tcp://127.0.0.1:<port>/DEMO01). The Linux lcm-query asks it for every patient and an unknown chart.
# Then, in turn: the server stopped (the laboratory gets the AE with the library's text, the program runs on)
# and started again (answered again); the program killed with everything Wine runs (wineserver -k) and started
# again (the single-instance guard does not take the dead copy for a running one), now reading the same
# practice as local files through the same library; and once more with the program's own reader of the files.
# The three sets of answers must be the same bytes, the time of the message aside, and the log must hold a
# row for each answer. In each of the three the insurance export (INS_EXPORT: the menu command after its
# dialogs, run beside the program on its settings) must write the same Insurance.dat. Prints the requests to
# the server and the bytes it sent per answer through a counting proxy (tcp-proxy.py).
# Exit status 77: skipped (no Linux build with the peer, or no X server).
. "$(dirname "$0")/wine-test-start.sh"
ace32=${3:-}
ins_export=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
serverd="$linux_build/openads-peer/build/tools/serverd/openads_serverd"
dictionaries="$linux_build/tests/clientdb/peer-dictionaries"
demodata="$linux_build/tools/demodata/dovex-demodata"
adt2csv="$linux_build/tools/adt2csv/adt2csv"
for f in "$serverd" "$dictionaries" "$demodata" "$adt2csv"; do
  if [ ! -x "$f" ]; then
    echo "SKIP: $f is not built (the Linux build with the client-library test peer: DOVEX_LINUX_BUILD_DIR)"
    exit 77
  fi
done
[ -f "$ace32" ] || { echo "FAIL: the 32-bit client library $ace32 is not built"; exit 1; }
[ -f "$ins_export" ] || { echo "FAIL: the export tool $ins_export is not built"; exit 1; }
[ -f "$WINEPREFIX/.dovex-ready" ] || "$win_build/wine-run" cmd /c exit 0 >/dev/null 2>&1

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'; }
accepts() { python3 -c "import socket; s=socket.create_connection(('127.0.0.1', $1), 1); s.close()" 2>/dev/null; }

inst="$WINEPREFIX/drive_c/Dovex Client"
data="$WINEPREFIX/drive_c/PracticeServer"
files="$WINEPREFIX/drive_c/PracticeFiles"
work=$(mktemp -d)
rm -rf "$inst" "$data"
unpacked="$work/unpacked"
mkdir -p "$unpacked"
zip=$(DOVEX_BUILD_DIR="$linux_build" DOVEX_WIN32_BUILD_DIR="$win_build" \
  "$here/../../scripts/windows/package" "$unpacked" 2>&1 | tail -n 1)
[ -f "$zip" ] || fail "package: $zip"
python3 -m zipfile -e "$zip" "$unpacked" || fail "unzip $zip"
mv "$unpacked/$(basename "$zip" .zip)" "$inst" || fail "no folder $(basename "$zip" .zip) in the zip"
cp "$ace32" "$inst/ace32.dll"
cp "$ins_export" "$inst/ins_export.exe"

server_pid="" proxy_pid="" program_pid=""
stop_program() {
  wine taskkill /f /im DovexLCMMS17.exe >/dev/null 2>&1
  [ -z "$program_pid" ] || wait "$program_pid" 2>/dev/null
  program_pid=""
}
stop_server() {
  [ -z "$server_pid" ] || { kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; }
  server_pid=""
}
cleanup() {
  stop_program
  stop_server
  [ -z "$proxy_pid" ] || { kill "$proxy_pid" 2>/dev/null; wait "$proxy_pid" 2>/dev/null; }
  rm -rf "$work" "$files"
}
trap cleanup EXIT

# The practice, generated on Linux, with dictionaries the peer's server reads.
"$demodata" --root "$data" --patients 40 --version-file "$inst/Version.txt" >"$work/demodata.out" 2>&1 \
  || { cat "$work/demodata.out"; fail "dovex-demodata"; }
[ -d "$data/DEMO01" ] || fail "no practice DEMO01: $(cat "$work/demodata.out")"
# The program's own reader takes the generated dictionaries, the peer only its own: a copy keeps the former.
rm -rf "$files"
cp -a "$data" "$files"
"$dictionaries" "$data" || fail "peer-dictionaries"
wine reg add 'HKCU\Software\MediSoft' /v 'Root Data Path' /t REG_SZ /d 'C:\PracticeServer\' /f >/dev/null 2>&1 || fail "reg add"
wine reg add 'HKLM\Software\Quorin\ZerIduz Medisoft' /v SetupVer /t REG_SZ /d '17.0.1' /f >/dev/null 2>&1 || fail "reg add"

server_port=$(free_port)
start_server() {
  "$serverd" --host 127.0.0.1 --port "$server_port" --data "$data" >"$work/server.out" 2>&1 &
  server_pid=$!
  for _ in $(seq 1 100); do accepts "$server_port" && return 0; sleep 0.1; done
  cat "$work/server.out"
  fail "the database server did not start on port $server_port"
}
start_server
# The program reaches the server through a proxy that counts the requests and the bytes of the answers.
proxy_port=$(free_port)
python3 "$here/tcp-proxy.py" --listen "$proxy_port" --target "$server_port" --stats "$work/proxy.stats" \
  >"$work/proxy.out" 2>&1 &
proxy_pid=$!
for _ in $(seq 1 100); do accepts "$proxy_port" && break; sleep 0.1; done

port=$(free_port)
settings() { # DataPath, DatabaseEngine
  printf '%s\r\n' "[Options]" "TransferType=TCP" "CommPort=" "DataPath=$1" "NetworkRequest=" "NetworkResult=" \
    "TCPPort=$port" "Logging=1" "DatabaseEngine=$2" | iconv -f UTF-8 -t CP1252 >"$inst/DovexLCMMS17.NFO"
}
start_program() { # a name for its output
  (cd "$inst" && DOVEX_UNATTENDED_ANSWERS= exec wine DovexLCMMS17.exe >"$work/$1.out" 2>"$work/$1.err") &
  program_pid=$!
  for _ in $(seq 1 240); do
    accepts "$port" && { echo "$1: listening on $port"; return 0; }
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.5
  done
  cat "$work/$1.out" "$work/$1.err"
  fail "$1: the program did not listen on port $port"
}
running() { [ -n "$program_pid" ] && kill -0 "$program_pid" 2>/dev/null; }
# The insurance export on the program's settings into $work/export-<name>, while the program runs.
export_insurance() { # name
  mkdir -p "$work/export-$1"
  (cd "$inst" && wine ins_export.exe 'C:\Dovex Client\DovexLCMMS17.exe' "Z:$work/export-$1") \
    >"$work/export-$1.out" 2>&1 || fail "$1: Ins Export: $(cat "$work/export-$1.out")"
  [ -s "$work/export-$1/Insurance.dat" ] || fail "$1: Ins Export wrote no Insurance.dat: $(cat "$work/export-$1.out")"
  echo "$1: Ins Export, $(tr -cd '\n' <"$work/export-$1/Insurance.dat" | wc -c) carriers"
}

charts=$("$adt2csv" "$data/DEMO01/mwpat.adt" | python3 -c '
import csv, sys
for r in csv.DictReader(sys.stdin):
    if r.get("Chart Number"):
        print(r["Chart Number"])')
[ -n "$charts" ] || fail "no chart numbers in mwpat.adt"
charts="$charts
NOSUCH99"
# Every answer into a folder, one file per chart; what comes from the request or the clock is blanked: the time
# of the message (MSH-7), the query's time (QRD-1) and lcm-query's control ID (MSH-10, echoed in MSA and QRD).
ask_all() { # folder
  mkdir -p "$work/$1"
  local chart i=0
  while IFS= read -r chart; do
    i=$((i + 1))
    "$lcm_query" --raw --timeout 60000 "127.0.0.1:$port" "$chart" >"$work/$1/$i.raw" 2>&1 \
      || { running || { cat "$work"/*.err; fail "$1: the program ended while answering $chart"; }; \
           fail "$1: no answer for $chart: $(cat "$work/$1/$i.raw")"; }
    python3 - "$work/$1/$i.raw" <<'PY'
import re, sys
p = sys.argv[1]
b = open(p, 'rb').read()
m = re.search(rb'MSH\|(?:[^|\r\n]*\|){8}([^|\r\n]*)', b)
if m and m.group(1):
    b = b.replace(m.group(1), b'<control id>')
b = re.sub(rb'(MSH\|(?:[^|\r\n]*\|){5})[^|\r\n]*', rb'\1', b)
b = re.sub(rb'(QRD\|)[^|\r\n]*', rb'\1', b)
open(p, 'wb').write(b)
PY
  done <<<"$charts"
  echo "$1: $i answers"
}

# Through the server (behind the counting proxy).
settings "tcp://127.0.0.1:$proxy_port/DEMO01" Client
start_program server
: >"$work/proxy.stats"
ask_all server
count=$(grep -c . <<<"$charts")
python3 - "$work/proxy.stats" "$count" <<'PY'
import sys
requests = sent = 0
for line in open(sys.argv[1]):
    k, v = line.split()
    if k == 'requests': requests = int(v)
    if k == 'bytes_from_server': sent = int(v)
n = int(sys.argv[2])
print('through the server: %d answers, %.1f requests and %.0f bytes from the server per answer' %
      (n, requests / n, sent / n))
PY
grep -q '^MSA|AA|' <(tr '\r' '\n' <"$work/server/1.raw") || fail "server: no AA for the first patient: $(cat "$work/server/1.raw")"
grep -q '^MSA|AE|' <(tr '\r' '\n' <"$work/server/$count.raw") || fail "server: no AE for NOSUCH99"
first_chart=$(head -n 1 <<<"$charts")
export_insurance server

# The server gone: the laboratory gets the library's message, the program runs on; back: answered again.
stop_server
down=$("$lcm_query" --timeout 60000 "127.0.0.1:$port" "$first_chart" 2>&1)
grep -q '^MSA|AE|' <<<"$down" || fail "server down: no AE: $down"
grep -q 'There was an error processing your query!' <<<"$down" || fail "server down: no error text: $down"
running || fail "the program ended while the server was down"
echo "server down: $(grep '^MSA|' <<<"$down")"
start_server
again=$("$lcm_query" --timeout 60000 "127.0.0.1:$port" "$first_chart" 2>&1)
grep -q '^MSA|AA|' <<<"$again" || fail "server back: no AA: $again"
echo "server back: answered"

rows=$(/usr/bin/python3 -c '
import sys, dbfread
for r in dbfread.DBF(sys.argv[1], encoding="cp1252", char_decode_errors="replace"):
    print("|".join(str(v) for v in r.values()))' "$inst/log.dbf" 2>&1)
logged=$(grep -c 'QRY' <<<"$rows")
[ "$logged" -ge $((count + 2)) ] || fail "log: $logged rows for $((count + 2)) answers: $rows"
echo "log rows: $logged"

# Killed with everything Wine runs, as a crash or a power cut would end it: the next start is not refused.
wineserver -k
wait "$program_pid" 2>/dev/null
program_pid=""
settings 'C:\PracticeServer\DEMO01\' Client
start_program local
ask_all local
export_insurance local
stop_program

settings 'C:\PracticeFiles\DEMO01\' Native
wine reg add 'HKCU\Software\MediSoft' /v 'Root Data Path' /t REG_SZ /d 'C:\PracticeFiles\' /f >/dev/null 2>&1 || fail "reg add"
start_program native
ask_all native
export_insurance native
stop_program

status=0
for other in local native; do
  if ! diff -r "$work/server" "$work/$other" >"$work/diff.$other" 2>&1; then
    echo "answers through the server and through '$other' differ:"
    head -c 4000 "$work/diff.$other" | tr '\r' '\n'
    status=1
  fi
done
[ "$status" -eq 0 ] || fail "answers differ"
echo "answers: the same through the server, the local files through the library and the program's own reader"
for other in local native; do
  cmp "$work/export-server/Insurance.dat" "$work/export-$other/Insurance.dat" \
    || fail "Insurance.dat through the server and through '$other' differ"
done
echo "Ins Export: the same Insurance.dat through the server, the local files through the library and the program's own reader"
echo "PASS"
