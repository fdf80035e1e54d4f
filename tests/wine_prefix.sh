#!/usr/bin/env bash
# One Wine prefix per test run, in a temporary folder: its first start takes
# several seconds, so the run's tests share it.
#   wine_prefix.sh create STATE   makes the prefix; writes its folder to STATE
#   wine_prefix.sh remove STATE   waits for its wineserver to end, removes it
#   wine_prefix.sh run STATE EXE [ARGS]   runs EXE in it
set -euo pipefail
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
command=${1:?usage: wine_prefix.sh create|remove|run STATE ...}
state=${2:?usage: wine_prefix.sh create|remove|run STATE ...}

case $command in
  create)
    [ -x "$wine" ] || { echo "wine64 is missing: install the Debian package wine64"; exit 1; }
    folder=$(mktemp -d /tmp/ntpmeter-wine-XXXXXX)
    export WINEPREFIX=$folder/prefix WINEDEBUG=-all
    # One server for the whole run, started here. Wine's sockets are made by
    # its server, in the server's network namespace: one started on demand
    # by a test in an empty namespace would leave the rest without loopback.
    mkdir "$WINEPREFIX"
    setsid "$wineserver" -f -p </dev/null >"$folder/wineserver.out" 2>&1 &
    echo $! >"$folder/wineserver.pid"
    # Its service processes start now, with this script's files rather than
    # a test's output pipe, which they would hold open for good.
    "$wine" wineboot --init </dev/null >"$folder/wineboot.out" 2>&1 || { cat "$folder/wineboot.out"; exit 1; }
    echo "$folder" >"$state"
    echo "Wine prefix $WINEPREFIX, server PID $(cat "$folder/wineserver.pid")"
    ;;
  remove)
    [ -s "$state" ] || exit 0
    folder=$(cat "$state")
    # Ends this prefix's processes, all started by this run, and its server.
    WINEPREFIX=$folder/prefix "$wineserver" -k 2>/dev/null
    pid=$(cat "$folder/wineserver.pid" 2>/dev/null)
    for _ in $(seq 100); do [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    rm -rf "$folder" "$state"
    ;;
  run)
    folder=$(cat "$state")
    shift 2
    export WINEPREFIX=$folder/prefix WINEDEBUG=-all
    exec "$wine" "$@"
    ;;
  *)
    echo "unknown command $command" >&2
    exit 2
    ;;
esac
