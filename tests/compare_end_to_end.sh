#!/usr/bin/env bash
# ntpmeter-stats --compare on the records of meters run against four servers
# on loopback: three chronyd (-x, this machine's clock) and one whose clock
# is 50 ms ahead. A chronyd client of the same four, polling as fast as it
# may, is the referee: the server it marks as a falseticker must be the one
# --compare names, and --check --compare CRITICAL; two against two is no
# majority; with the odd server stopped, the rest agree and the check is OK.
# Exit 77 (skipped) where chronyd cannot run here.
set -u
usage="usage: compare_end_to_end.sh path/to/ntpmeter path/to/offset_ntp_server path/to/ntpmeter-stats"
meter=$(realpath "${1:?$usage}")
odd_server=$(realpath "${2:?$usage}")
stats=$(realpath "${3:?$usage}")
if [ ! -x /usr/sbin/chronyd ] && ! command -v chronyd >/dev/null; then
  echo "SKIPPED: chronyd is not installed (Debian package chrony)"
  exit 77
fi
[ "$(id -u)" = 0 ] || { echo "SKIPPED: chronyd needs root to start"; exit 77; }
. "$(dirname "$0")/../scripts/chrony-local.sh"
duration_awk=$(realpath "$(dirname "$0")/../scripts/duration-ns.awk")
to_ns() { printf '%s\n' "$1" | awk -f "$duration_awk"; }

work=$(mktemp -d /tmp/ntpmeter-compare-XXXXXX)
chmod 755 "$work"
pids=() chrony_pids=() chrony_dirs=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  for i in "${!chrony_pids[@]}"; do
    CHRONY_PID=${chrony_pids[$i]} CHRONY_DIR=${chrony_dirs[$i]}
    chrony_stop
  done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

# Each on an address of its own: a chronyd client takes one source per address.
servers=() odd=() odd_pids=()
for i in 1 2 3; do
  CHRONY_BIND=127.0.0.1$i chrony_start "$work/chrony-$i" || fail "chronyd $i did not start"
  chrony_pids+=("$CHRONY_PID") chrony_dirs+=("$CHRONY_DIR") servers+=("127.0.0.1$i:$CHRONY_PORT")
  CHRONY_PID=
done
for i in 4 5; do
  port=$(free_udp_port) || fail "no free port"
  "$odd_server" "127.0.0.1$i" "$port" 50 &
  odd_pids+=("$!") pids+=("$!") odd+=("127.0.0.1$i:$port")
done

# A meter per server, each in a folder of its own with its metrics file.
start_meter() {  # folder server
  mkdir -p "$work/$1"
  cat >"$work/$1/config.json" <<CONF
{"ntp_server": "$2", "interval_seconds": 1, "log_file": "ntp_speedtest.log", "timeout_seconds": 1,
 "language": "en-US", "timezone": "UTC", "metrics_file": "meter.prom"}
CONF
  (cd "$work/$1" && exec "$meter" >/dev/null 2>&1) &
  pids+=("$!")
}
start_meter a "${servers[0]}"
start_meter b "${servers[1]}"
start_meter c "${servers[2]}"
start_meter odd "${odd[0]}"
start_meter odd2 "${odd[1]}"

# The referee: chronyd as a client of the three and the first odd one.
mkdir -p "$work/referee/socket"
chmod 777 "$work/referee"
# Its command socket in a folder only chronyd's user may enter, as chronyd insists.
chmod 770 "$work/referee/socket"
id _chrony >/dev/null 2>&1 && chown _chrony: "$work/referee/socket"
{
  for server in "${servers[@]}" "${odd[0]}"; do echo "server ${server%:*} port ${server##*:} minpoll -4 maxpoll -4"; done
  echo "port 0"
  echo "bindcmdaddress $work/referee/socket/chronyd.sock"
  echo "pidfile $work/referee/chronyd.pid"
} >"$work/referee/chrony.conf"
"$(chronyd_path)" -x -d -f "$work/referee/chrony.conf" >"$work/referee/chronyd.out" 2>&1 &
pids+=("$!")

sleep 8
referee=$(chronyc -n -h "$work/referee/socket/chronyd.sock" sources 2>&1)
echo "$referee"
odd_line=$(grep -F " ${odd[0]%:*} " <<<"$referee")
[ "${odd_line:0:2}" = "^x" ] || fail "the referee does not mark the odd server a falseticker: $referee"
for server in "${servers[@]}"; do
  grep -E "^\^[*+] ${server%:*} " <<<"$referee" >/dev/null || fail "the referee does not trust $server: $referee"
done

cd "$work" || fail "no work folder"
# What the referee says, --compare says.
table=$("$stats" --compare a b c odd)
echo "$table"
# 50 ms from the others, to within half its delay (a busy machine answers late and lopsided) and a millisecond.
odd_row=$(grep -E "^${odd[0]} .* falseticker +\+[0-9.]+(ms|s)$" <<<"$table") || fail "--compare: the odd server"
read -r _ _ _ odd_delay _ _ _ odd_from <<<"$odd_row"
awk -v f="$(to_ns "${odd_from#+}")" -v d="$(to_ns "$odd_delay")" \
  'BEGIN { e = f - 50000000; if (e < 0) e = -e; exit !(e <= d / 2 + 1000000) }' ||
  fail "--compare: the odd server is $odd_from from the consensus with delay $odd_delay, not 50ms"
for server in "${servers[@]}"; do
  grep -E "^$server .* truechimer " <<<"$table" >/dev/null || fail "--compare: $server"
done
grep -q "^Consensus: offset .*(3 of 4 servers agree)$" <<<"$table" || fail "--compare: the consensus"
grep -q '^\*' <<<"$table" && fail "--compare: the metrics files were not read for the root distances"
json=$("$stats" --compare --json a b c odd)
python3 -c 'import json, sys; j = json.loads(sys.argv[1]); assert j["majority"] and j["falsetickers"] == 1, j
assert [s["verdict"] for s in j["servers"]] == ["truechimer"] * 3 + ["falseticker"], j
assert all(s["root_dispersion_ns"] is not None for s in j["servers"]), j' "$json" || fail "--compare --json: $json"
line=$("$stats" --check --compare a b c odd)
state=$?
echo "$line"
[ "$state" = 2 ] && [ "${line#NTPMETER CRITICAL - falseticker ${odd[0]}: +}" != "$line" ] || fail "--check --compare: $state $line"
# Two against two: no majority, which nobody can settle.
line=$("$stats" --check --compare b c odd odd2)
state=$?
echo "$line"
[ "$state" = 2 ] && [ "${line#NTPMETER CRITICAL - no majority among 4 servers}" != "$line" ] || fail "two against two: $state $line"
"$stats" --compare b c odd odd2 | grep -q "^No majority" || fail "two against two: the table"

# The odd server stopped: its record goes stale, the rest agree.
kill "${odd_pids[0]}"
sleep 5
line=$("$stats" --check --compare a b c odd)
state=$?
echo "$line"
[ "$state" = 0 ] && [ "${line#NTPMETER OK - ${odd[0]}: no answer (newest report }" != "$line" ] ||
  fail "the odd server stopped: $state $line"
[ "${line#*3 of 3 truechimers|consensus_offset=}" != "$line" ] || fail "the odd server stopped: $line"
echo "PASS"
