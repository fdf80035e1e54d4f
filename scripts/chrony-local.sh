# Sourced by tests and scripts: free loopback ports, and a chronyd serving NTP on a loopback port,
# with -x so it never touches the clock, its files in a folder of the caller's.
#   chrony_start DIR [PORT]   starts it (a free port when none is given);
#                             sets CHRONY_PID and CHRONY_PORT
#   chrony_stop               stops it by its PID
#   CHRONY_EXTRA              more lines for its chrony.conf (NTS, say)
#   CHRONY_BIND               the loopback address it binds, 127.0.0.1 unless set
#   CHRONY_ALLOW              whom it serves: both loopback families unless set, as
#                             a name like localhost may stand for ::1 first
#   CHRONY_OPTIONS            more options for chronyd (-4, say)

CHRONY_PID=
CHRONY_PORT=
CHRONY_DIR=

# port_in_use udp|tcp PORT, free_port udp|tcp: loopback ports by /proc.
port_in_use() {
  local hex
  hex=$(printf '%04X' "$2")
  grep -q ":$hex " "/proc/net/$1" "/proc/net/${1}6" 2>/dev/null
}

free_port() {
  local candidate
  for _ in $(seq 100); do
    candidate=$((20000 + RANDOM % 30000))
    if ! port_in_use "$1" "$candidate"; then
      echo "$candidate"
      return 0
    fi
  done
  return 1
}

udp_port_in_use() { port_in_use udp "$1"; }
free_udp_port() { free_port udp; }

chronyd_path() {
  if [ -x /usr/sbin/chronyd ]; then echo /usr/sbin/chronyd; else command -v chronyd; fi
}

chrony_start() {
  local dir=$1 port=${2:-}
  [ -n "$port" ] || port=$(free_udp_port) || { echo "no free UDP port" >&2; return 1; }
  mkdir -p "$dir/state"
  chmod 755 "$dir"
  # Started as root, chronyd drops to its own user: its pid and drift files
  # go into a folder of that user's, so that it can remove them when it ends.
  if [ "$(id -u)" -eq 0 ] && id _chrony >/dev/null 2>&1; then chown _chrony: "$dir/state"; fi
  cat >"$dir/chrony.conf" <<CONF
port $port
bindaddress ${CHRONY_BIND:-127.0.0.1}
${CHRONY_ALLOW:-allow 127.0.0.1
allow ::1}
local stratum 3
cmdport 0
pidfile $dir/state/chronyd.pid
driftfile $dir/state/chrony.drift
${CHRONY_EXTRA:-}
CONF
  # shellcheck disable=SC2086
  "$(chronyd_path)" -x -d ${CHRONY_OPTIONS:-} -f "$dir/chrony.conf" >"$dir/chronyd.out" 2>&1 &
  CHRONY_PID=$!
  CHRONY_PORT=$port
  CHRONY_DIR=$dir
  for _ in $(seq 100); do
    udp_port_in_use "$port" && return 0
    kill -0 "$CHRONY_PID" 2>/dev/null || break
    sleep 0.05
  done
  echo "chronyd did not start on port $port:" >&2
  cat "$dir/chronyd.out" >&2
  chrony_stop
  return 1
}

chrony_stop() {
  if [ -n "$CHRONY_PID" ]; then
    kill "$CHRONY_PID" 2>/dev/null
    wait "$CHRONY_PID" 2>/dev/null
  fi
  CHRONY_PID=
  # chronyd cannot remove it when, dropped to its own user, it cannot reach
  # the folder (a caller's private one).
  [ -z "${CHRONY_DIR:-}" ] || rm -f "$CHRONY_DIR/state/chronyd.pid"
}
