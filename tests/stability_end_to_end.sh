#!/usr/bin/env bash
# ntpmeter-stats --stability on a real record: the meter against a loopback
# chronyd (-x, this machine's clock) at interval 1 for 40 seconds, with the
# server gone for a few seconds in the middle (errors, and the missing slots
# they leave). The table, JSON, CSV and plot of its log must agree with each
# other and with the figures numpy works out from --csv of the same log.
# Exit 77 (skipped) where chronyd or numpy cannot run here.
set -u
usage="usage: stability_end_to_end.sh path/to/ntpmeter path/to/ntpmeter-stats"
meter=$(realpath "${1:?$usage}")
stats=$(realpath "${2:?$usage}")
if [ ! -x /usr/sbin/chronyd ] && ! command -v chronyd >/dev/null; then
  echo "SKIPPED: chronyd is not installed (Debian package chrony)"
  exit 77
fi
[ "$(id -u)" = 0 ] || { echo "SKIPPED: chronyd needs root to start"; exit 77; }
# Debian's numpy belongs to Debian's Python, whatever else is first on the PATH.
python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3
"$python" -c 'import numpy' 2>/dev/null || { echo "SKIPPED: numpy is not installed (Debian package python3-numpy)"; exit 77; }
. "$(dirname "$0")/../scripts/chrony-local.sh"

work=$(mktemp -d /tmp/ntpmeter-stability-XXXXXX)
meter_pid=
cleanup() {
  [ -n "$meter_pid" ] && kill "$meter_pid" 2>/dev/null && wait "$meter_pid" 2>/dev/null
  chrony_stop
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

chrony_start "$work/chrony" || fail "chronyd did not start"
port=$CHRONY_PORT
mkdir "$work/meter"
cat >"$work/meter/config.json" <<CONF
{"ntp_server": "127.0.0.1:$port", "interval_seconds": 1, "log_file": "meter.log", "timeout_seconds": 1,
 "language": "en-US", "timezone": "UTC"}
CONF
(cd "$work/meter" && exec "$meter" >/dev/null 2>&1) &
meter_pid=$!
sleep 18
chrony_stop
sleep 4
chrony_start "$work/chrony" "$port" || fail "chronyd did not start again"
sleep 18
kill "$meter_pid"
wait "$meter_pid" 2>/dev/null
meter_pid=

log=$work/meter/meter.log
grep -q '^\[ERROR\]' "$log" || fail "no error line while the server was gone"
"$python" "$(dirname "$0")/stability_reference.py" "$stats" "$log" 1 || exit 1
command -v rsvg-convert >/dev/null || { echo "rsvg-convert is not installed: the plot is not rendered"; exit 0; }
rsvg-convert "$log.svg" -o "$work/stability.png" || fail "rsvg-convert cannot render the plot"
echo "the plot renders"
