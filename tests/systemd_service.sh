#!/usr/bin/env bash
# The packaged unit under a real systemd: a container booted with
# systemd-nspawn over a throw-away copy of this machine's root (an overlay on
# a tmpfs, so nothing here changes), with a network of its own that only has
# loopback. The built .deb is installed there, and the service is started,
# pointed at a chronyd in the container by a name from /etc/hosts, stopped,
# run with NTS against that chronyd's NTS server, and run again with the
# metrics drop-in the README shows.
# Exit 77 (skipped, saying what refused) where no systemd can be booted here.
set -u
deb=${1:?usage: systemd_service.sh PACKAGE.deb}
skip() { echo "SKIPPED: $*"; exit 77; }
[ "$(id -u)" = 0 ] || skip "booting a container needs root"
command -v systemd-nspawn >/dev/null || skip "systemd-nspawn is not installed (Debian systemd-container)"
[ -f "$deb" ] || skip "no package at $deb (the package test builds it)"
# The container has a network of its own with loopback alone; a machine that
# is itself a container may not let one be made.
unshare -n ip link set lo up 2>/dev/null ||
  skip "no network namespace with loopback up can be made here: $(unshare -n ip link set lo up 2>&1 | head -n 1)"

work=$(mktemp -d /tmp/ntpmeter-service-XXXXXX)
nspawn_pid= leader=
cleanup() {
  if [ -n "$nspawn_pid" ]; then
    # SIGTERM asks the container's systemd to power off.
    kill "$nspawn_pid" 2>/dev/null
    for _ in $(seq 200); do kill -0 "$nspawn_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$nspawn_pid" 2>/dev/null
    wait "$nspawn_pid" 2>/dev/null
  fi
  mountpoint -q "$work/root" && umount "$work/root"
  mountpoint -q "$work" && umount "$work"
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  [ -n "$nspawn_pid" ] && refused
  echo "FAIL: $*"
  if [ -n "$leader" ]; then
    in_container systemctl status ntpmeter --no-pager -l 2>&1 | tail -n 20
    in_container journalctl -u ntpmeter --no-pager 2>&1 | tail -n 20
  fi
  [ -f "$work/nspawn.out" ] && tail -n 20 "$work/nspawn.out"
  exit 1
}
in_container() { nsenter -t "$leader" -a "$@"; }
wait_until() {  # tenths command...
  local tenths=$1
  shift
  for _ in $(seq "$tenths"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

mount -t tmpfs -o size=1g ntpmeter-service "$work" || skip "cannot mount a tmpfs"
mkdir "$work/upper" "$work/work" "$work/root"
mount -t overlay overlay -o "lowerdir=/,upperdir=$work/upper,workdir=$work/work" "$work/root" ||
  skip "cannot mount an overlay over /"
root=$work/root

mkdir -p "$root/var/cache/ntpmeter-test"
cp "$deb" "$root/var/cache/ntpmeter-test/ntpmeter.deb"
echo "127.0.0.1 timeserver.test" >>"$root/etc/hosts"
mkdir -p "$root/etc/ntpmeter-test"
# Its NTS server's certificate, for the name the service measures.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=timeserver.test" \
  -addext "subjectAltName=DNS:timeserver.test" -days 2 -keyout "$root/etc/ntpmeter-test/nts.key" \
  -out "$root/etc/ntpmeter-test/nts.pem" 2>/dev/null || skip "openssl cannot make a certificate"
chmod 644 "$root/etc/ntpmeter-test/nts.key" "$root/etc/ntpmeter-test/nts.pem"
cat >"$root/etc/ntpmeter-test/chrony.conf" <<CONF
port 11123
bindaddress 127.0.0.1
allow 127.0.0.1
local stratum 3
cmdport 0
pidfile /run/ntpmeter-test-chronyd.pid
driftfile /run/ntpmeter-test-chrony.drift
ntsserverkey /etc/ntpmeter-test/nts.key
ntsservercert /etc/ntpmeter-test/nts.pem
ntsport 11124
CONF

# --keep-unit and --register=no: the host needs no systemd of its own; first
# boot would otherwise wait for a key.
setsid systemd-nspawn --boot -D "$root" --register=no --keep-unit --private-network --console=passive \
  systemd.firstboot=off systemd.mask=systemd-firstboot.service >"$work/nspawn.out" 2>&1 </dev/null &
nspawn_pid=$!
find_leader() { leader=$(pgrep -P "$nspawn_pid" | head -n 1); [ -n "$leader" ]; }
wait_until 100 find_leader || { cat "$work/nspawn.out"; skip "systemd-nspawn started no container"; }
# What nspawn could not set up is the machine's limit, not the package's fault.
refused() {
  kill -0 "$nspawn_pid" 2>/dev/null && return 1
  grep -Eq 'Operation not permitted|Permission denied' "$work/nspawn.out" || return 1
  cat "$work/nspawn.out"
  skip "systemd-nspawn was refused here: $(grep -Em 1 'Operation not permitted|Permission denied' "$work/nspawn.out")"
}
booted() { case "$(in_container systemctl is-system-running 2>/dev/null)" in running | degraded) return 0 ;; esac; return 1; }
wait_until 600 booted || {
  refused
  cat "$work/nspawn.out"
  in_container systemctl list-jobs --no-pager 2>&1 | head -n 20
  skip "the container's systemd did not finish booting: $(in_container systemctl is-system-running 2>&1)"
}
echo "container booted: $(in_container systemctl --version | head -n 1)"

in_container dpkg -i /var/cache/ntpmeter-test/ntpmeter.deb >/dev/null || fail "dpkg -i in the container"
[ "$(in_container systemctl is-enabled ntpmeter)" = disabled ] || fail "the unit is enabled on install"
in_container systemctl start ntpmeter || fail "systemctl start ntpmeter"
state=/var/lib/ntpmeter
has_config() { in_container test -s $state/config.json; }
wait_until 50 has_config || fail "no config.json in $state"
[ "$(in_container systemctl is-active ntpmeter)" = active ] || fail "not active"
expected='{
    "ntp_server": "pool.ntp.org:123",
    "interval_seconds": 10,
    "log_file": "ntp_speedtest.log",
    "timeout_seconds": 5,
    "language": "zh-CN",
    "timezone": "Asia/Shanghai"
}'
[ "$(in_container cat $state/config.json)" = "$expected" ] || fail "config.json is not the default"
echo "started: active, $state/config.json holds the defaults"

in_container systemd-run --quiet --unit=ntpmeter-test-chronyd /usr/sbin/chronyd -x -d \
  -f /etc/ntpmeter-test/chrony.conf || fail "chronyd in the container"
in_container sh -c "cat >$state/config.json" <<'CONF' || fail "editing config.json"
{"ntp_server": "timeserver.test:11123", "interval_seconds": 1, "log_file": "ntp_speedtest.log",
 "timeout_seconds": 1, "language": "en-US", "timezone": "UTC"}
CONF
in_container systemctl restart ntpmeter || fail "systemctl restart ntpmeter"
reports() { in_container grep -c '^Server:   timeserver.test:11123 (Stratum: 3)$' $state/ntp_speedtest.log 2>/dev/null; }
three_reports() { [ "$(reports)" -ge 3 ]; }
wait_until 150 three_reports || fail "no reports from chronyd by the name in /etc/hosts: $(in_container tail -n 5 $state/ntp_speedtest.log)"
echo "the service measures timeserver.test:11123 (from /etc/hosts) from inside its sandbox"

in_container systemctl stop ntpmeter || fail "systemctl stop ntpmeter"
[ "$(in_container systemctl is-active ntpmeter)" = inactive ] || fail "not inactive after stop"
[ "$(in_container tail -c 1 $state/ntp_speedtest.log | od -An -c | tr -d ' ')" = '\n' ] ||
  fail "the log does not end with a whole line"
in_container journalctl -u ntpmeter --no-pager | grep -q 'Server:   timeserver.test:11123 (Stratum: 3)' ||
  fail "journalctl -u ntpmeter holds no report"
echo "stopped cleanly: the log ends with a whole line; the journal holds the reports"

# A monitoring user cannot read a dynamic user's state folder: the check says so.
in_container useradd --system --no-create-home --shell /usr/sbin/nologin monitor || fail "useradd monitor"
out=$(in_container runuser -u monitor -- /usr/bin/ntpmeter-stats --check $state/ntp_speedtest.log)
status=$?
# Nothing tells that user the meter's language: the defaults' Chinese.
[ "$status" = 3 ] && [ "${out#NTPMETER UNKNOWN - 无法读取日志 $state/ntp_speedtest.log: Permission denied}" != "$out" ] ||
  fail "the check as another user of a dynamic user's log: $status $out"
echo "a monitoring user, under DynamicUser=: $out"

# NTS from inside the sandbox: the module and the TLS libraries load, the
# key establishment and the authenticated exchange go through.
in_container sh -c "cat >$state/config.json" <<'CONF' || fail "editing config.json"
{"ntp_server": "timeserver.test:123", "interval_seconds": 1, "log_file": "nts.log", "timeout_seconds": 1,
 "language": "en-US", "timezone": "UTC", "nts": true, "nts_port": 11124,
 "nts_trusted_certs": "/etc/ntpmeter-test/nts.pem"}
CONF
in_container systemctl start ntpmeter || fail "systemctl start ntpmeter with NTS"
nts_reports() {
  local n
  n=$(in_container grep -c '^Server:   timeserver.test:123 (Stratum: 3)$' $state/nts.log 2>/dev/null)
  [ "${n:-0}" -ge 3 ]
}
wait_until 150 nts_reports || fail "no NTS reports: $(in_container tail -n 5 $state/nts.log 2>&1)"
in_container grep -q '^\[ERROR\]' $state/nts.log && fail "NTS error lines: $(in_container grep '^\[ERROR\]' $state/nts.log)"
in_container systemctl stop ntpmeter
echo "the service measures timeserver.test with NTS from inside its sandbox"

# Several meters on one machine: three instances of the template, each in a
# state folder of its own, against three loopback servers, judged together.
for port in 11125 11126; do
  in_container sh -c "sed -e 's/^port 11123$/port $port/' -e 's/ntpmeter-test-chrony/ntpmeter-test-chrony-$port/' \
    -e '/^nts/d' /etc/ntpmeter-test/chrony.conf >/etc/ntpmeter-test/chrony-$port.conf" || fail "chrony.conf for $port"
  in_container systemd-run --quiet --unit=ntpmeter-test-chronyd-$port /usr/sbin/chronyd -x -d \
    -f /etc/ntpmeter-test/chrony-$port.conf || fail "chronyd on $port in the container"
done
instances="a:11123 b:11125 c:11126"
for instance in $instances; do
  name=${instance%%:*}
  in_container systemctl start "ntpmeter@$name" || fail "systemctl start ntpmeter@$name"
  instance_config() { in_container test -s "/var/lib/ntpmeter-$name/config.json"; }
  wait_until 50 instance_config || fail "no config.json in /var/lib/ntpmeter-$name"
  in_container sh -c "cat >/var/lib/ntpmeter-$name/config.json" <<CONF || fail "config.json of ntpmeter@$name"
{"ntp_server": "timeserver.test:${instance#*:}", "interval_seconds": 1, "log_file": "ntp_speedtest.log",
 "timeout_seconds": 1, "language": "en-US", "timezone": "UTC"}
CONF
  in_container systemctl restart "ntpmeter@$name" || fail "systemctl restart ntpmeter@$name"
done
for instance in $instances; do
  name=${instance%%:*}
  instance_reports() {
    local n
    n=$(in_container grep -c "^Server:   timeserver.test:${instance#*:} (Stratum: 3)$" \
      "/var/lib/ntpmeter-$name/ntp_speedtest.log" 2>/dev/null)
    [ "${n:-0}" -ge 3 ]
  }
  wait_until 150 instance_reports || fail "ntpmeter@$name: no reports: $(in_container tail -n 3 /var/lib/ntpmeter-$name/ntp_speedtest.log 2>&1)"
done
exposure=$(in_container systemd-analyze security ntpmeter@a.service 2>&1 |
  sed -n 's/^→ Overall exposure level for ntpmeter@a.service: \([0-9.]*\) .*/\1/p')
awk -v e="$exposure" 'BEGIN { exit !(e != "" && e <= 1.1) }' || fail "ntpmeter@a: exposure ${exposure:-unknown} is above 1.1"
[ "$(in_container systemctl is-active ntpmeter)" = inactive ] || fail "an instance started the service"
compared=$(in_container /usr/bin/ntpmeter-stats --compare /var/lib/ntpmeter-a /var/lib/ntpmeter-b /var/lib/ntpmeter-c)
[ "$(grep -c ' truechimer ' <<<"$compared")" = 3 ] || fail "--compare of the three instances: $compared"
for instance in $instances; do in_container systemctl stop "ntpmeter@${instance%%:*}"; done
echo "three instances, each its own folder and log, exposure $exposure, all three truechimers:"
echo "$compared"

# The README's drop-in: a static user that may write node_exporter's folder.
textfile=/var/lib/prometheus/node-exporter
in_container sh -c "useradd --system --no-create-home --shell /usr/sbin/nologin ntpmeter &&
  mkdir -p $textfile && chgrp ntpmeter $textfile && chmod g+w $textfile &&
  mkdir -p /etc/systemd/system/ntpmeter.service.d" || fail "setting up the metrics folder"
in_container sh -c "cat >/etc/systemd/system/ntpmeter.service.d/metrics.conf" <<CONF
[Service]
DynamicUser=no
User=ntpmeter
Group=ntpmeter
ReadWritePaths=$textfile
CONF
in_container sh -c "cat >$state/config.json" <<CONF
{"ntp_server": "timeserver.test:11123", "interval_seconds": 1, "log_file": "ntp_speedtest.log",
 "timeout_seconds": 1, "language": "en-US", "timezone": "UTC", "metrics_file": "$textfile/ntpmeter.prom"}
CONF
in_container systemctl daemon-reload
in_container systemctl start ntpmeter || fail "systemctl start with the drop-in"
metrics_up() { in_container grep -qx 'ntpmeter_up{server="timeserver.test:11123"} 1' $textfile/ntpmeter.prom 2>/dev/null; }
wait_until 100 metrics_up || fail "no metrics file in $textfile: $(in_container ls -la $textfile 2>&1)"
mode=$(in_container stat -c '%a %U' $textfile/ntpmeter.prom)
[ "$mode" = "644 ntpmeter" ] || fail "metrics file mode and owner: $mode"
in_container grep -q '^ntpmeter_last_reply_info{server="timeserver.test:11123",address="127.0.0.1:11123",reference_id="127.127.1.1"} 1$' \
  $textfile/ntpmeter.prom || fail "no reply info in the metrics file"
echo "with the drop-in: $textfile/ntpmeter.prom written from inside the sandbox, mode $mode"
in_container systemctl stop ntpmeter

# The README's drop-in for monitoring: the state folder open to the service's
# group, which the monitoring user joins.
in_container sh -c "cat >/etc/systemd/system/ntpmeter.service.d/monitoring.conf" <<CONF
[Service]
DynamicUser=no
User=ntpmeter
Group=ntpmeter
StateDirectoryMode=0750
CONF
in_container usermod -aG ntpmeter monitor || fail "usermod monitor"
in_container sh -c "cat >$state/config.json" <<'CONF'
{"ntp_server": "timeserver.test:11123", "interval_seconds": 1, "log_file": "ntp_speedtest.log",
 "timeout_seconds": 1, "language": "en-US", "timezone": "UTC"}
CONF
in_container systemctl daemon-reload
in_container systemctl start ntpmeter || fail "systemctl start with the monitoring drop-in"
sleep 3
folder=$(in_container stat -c '%a %U %G' $state/)
[ "$folder" = "750 ntpmeter ntpmeter" ] || fail "state folder mode and owner: $folder"
out=$(in_container runuser -u monitor -- /usr/bin/ntpmeter-stats --check $state/ntp_speedtest.log)
status=$?
[ "$status" = 0 ] && [ "${out#NTPMETER OK - timeserver.test:11123: offset }" != "$out" ] ||
  fail "the check as the monitoring user: $status $out"
echo "a monitoring user in the service's group, with the drop-in: $out"
out=$(in_container runuser -u nobody -- /usr/bin/ntpmeter-stats --check $state/ntp_speedtest.log)
[ "${out#NTPMETER UNKNOWN - 无法读取日志 $state/ntp_speedtest.log: Permission denied}" != "$out" ] ||
  fail "a user outside the group reads the log: $out"
in_container systemctl stop ntpmeter
echo "PASS"
