#!/usr/bin/env bash
# com-pair.sh start|stop STATE_DIR: a socat pseudo-terminal pair whose ends Wine sees as COM7 and COM8
# ($WINEPREFIX/dosdevices/com7 and com8 link to them). "stop" ends socat and removes the links.
set -euo pipefail
action=$1
state=$2
: "${WINEPREFIX:?}"
mkdir -p "$state"
case "$action" in
  start)
    "$0" stop "$state"
    setsid socat pty,raw,echo=0,link="$state/ttyA" pty,raw,echo=0,link="$state/ttyB" </dev/null >/dev/null 2>&1 &
    echo $! >"$state/socat.pid"
    for _ in $(seq 1 100); do
      [ -e "$state/ttyA" ] && [ -e "$state/ttyB" ] && break
      sleep 0.1
    done
    [ -e "$state/ttyA" ] && [ -e "$state/ttyB" ] || { echo "socat made no pseudo-terminals" >&2; exit 1; }
    mkdir -p "$WINEPREFIX/dosdevices"
    ln -sfn "$(readlink -f "$state/ttyA")" "$WINEPREFIX/dosdevices/com7"
    ln -sfn "$(readlink -f "$state/ttyB")" "$WINEPREFIX/dosdevices/com8"
    ;;
  stop)
    if [ -f "$state/socat.pid" ]; then
      kill "$(cat "$state/socat.pid")" 2>/dev/null || true
      rm -f "$state/socat.pid"
    fi
    rm -f "$WINEPREFIX/dosdevices/com7" "$WINEPREFIX/dosdevices/com8"
    ;;
esac
