#!/usr/bin/env bash
# The built program against a real NTS server: chronyd on loopback ports
# with a certificate made here for localhost and 127.0.0.1, -x so it never
# touches the clock. A run of reports on one key establishment, then each
# way the key establishment can fail, and a server that forgot its keys.
# Exit 77 (skipped) where chronyd cannot run here.
set -u
usage="usage: nts_end_to_end.sh NTPMETER SILENT_LISTENER NTS_RELAY NTPMETER_STATS"
program=$(realpath "${1:?$usage}")
listener=$(realpath "${2:?$usage}")
relay=$(realpath "${3:?$usage}")
stats=$(realpath "${4:?$usage}")
[ -x /usr/sbin/chronyd ] || { echo "SKIPPED: chronyd is not installed"; exit 77; }
[ "$(id -u)" = 0 ] || { echo "SKIPPED: chronyd needs root to start"; exit 77; }
command -v openssl >/dev/null || { echo "SKIPPED: openssl is not installed"; exit 77; }
. "$(dirname "$0")/../scripts/chrony-local.sh"

work=$(mktemp -d /tmp/ntpmeter-nts-XXXXXX)
chmod 755 "$work"
meter_pid= listener_pid= relay_pid=
cleanup() {
  for pid in $meter_pid $listener_pid $relay_pid; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  chrony_stop
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for f in "$work"/meter/meter.log "$work"/chrony/chronyd.out; do [ -f "$f" ] && { echo "--- $f"; tail -n 25 "$f"; }; done
  exit 1
}
to_ns() { printf '%s\n' "$1" | awk -f "$(dirname "$0")/../scripts/duration-ns.awk"; }

# certificate NAME SAN [openssl req options...]: NAME.key and NAME.pem.
certificate() {
  local name=$1 san=$2
  shift 2
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=${san#*:}" \
    -addext "subjectAltName=$san" -keyout "$work/$name.key" -out "$work/$name.pem" "$@" 2>/dev/null &&
    chmod 644 "$work/$name.key" "$work/$name.pem"
}
certificate good "DNS:localhost,IP:127.0.0.1" -days 2 || fail "openssl req"
certificate other "DNS:other.example" -days 2 || fail "openssl req"
# An expired one: signed by a CA of its own with dates in the past.
cat >"$work/ca.conf" <<CONF
[ca]
default_ca = old
[old]
database = $work/index.txt
new_certs_dir = $work
serial = $work/serial
default_md = sha256
policy = any
copy_extensions = copy
[any]
commonName = supplied
CONF
: >"$work/index.txt"
echo 01 >"$work/serial"
openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=localhost" \
  -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" -keyout "$work/expired.key" -out "$work/expired.csr" 2>/dev/null &&
  openssl ca -batch -config "$work/ca.conf" -selfsign -keyfile "$work/expired.key" -in "$work/expired.csr" \
    -startdate 20200101000000Z -enddate 20200102000000Z -out "$work/expired.pem" 2>/dev/null &&
  chmod 644 "$work/expired.key" "$work/expired.pem" || fail "openssl ca"

ntp_port=$(free_port udp) || fail "no free UDP port"
ke_port=$(free_port tcp) || fail "no free TCP port"
# nts_chrony CERT: chronyd serving NTS with that certificate.
nts_chrony() {
  chrony_stop
  CHRONY_EXTRA="ntsserverkey $work/$1.key
ntsservercert $work/$1.pem
ntsport $ke_port
ntsdumpdir $work/chrony" chrony_start "$work/chrony" "$ntp_port" || fail "chronyd did not start"
  for _ in $(seq 50); do port_in_use tcp "$ke_port" && return 0; sleep 0.1; done
  fail "chronyd does not listen for NTS-KE on $ke_port"
}

# meter SECONDS CERT [KE_PORT [HOST]]: the meter with NTS on until UNTIL (a
# condition on its record) holds, for at most SECONDS; for SECONDS without
# UNTIL. With METER_HOSTS set, that file is its /etc/hosts (in a mount
# namespace).
meter() {
  rm -rf "$work/meter"
  mkdir "$work/meter"
  cat >"$work/meter/config.json" <<CONF
{"ntp_server": "${4:-localhost}:123", "interval_seconds": 1, "log_file": "meter.log", "timeout_seconds": 1,
 "language": "en-US", "timezone": "UTC", "nts": true, "nts_port": ${3:-$ke_port},
 "nts_trusted_certs": "$work/$2.pem", "metrics_file": "meter.prom"}
CONF
  if [ -n "${METER_HOSTS:-}" ]; then
    (cd "$work/meter" && exec unshare -m sh -c 'mount --bind "$0" /etc/hosts && exec "$1"' "$METER_HOSTS" "$program" \
      >stdout.txt 2>stderr.txt) &
  else
    (cd "$work/meter" && exec "$program" >stdout.txt 2>stderr.txt) &
  fi
  meter_pid=$!
  if [ -n "${UNTIL:-}" ]; then
    local tenths
    tenths=$(awk -v s="$1" 'BEGIN { printf "%d", s * 10 }')
    for _ in $(seq "$tenths"); do
      sleep 0.1
      eval "$UNTIL" && break
    done
  else
    sleep "$1"
  fi
  kill "$meter_pid"; wait "$meter_pid" 2>/dev/null; meter_pid=
}
# Conditions for UNTIL.
at_least_reports() { [ "$(reports)" -ge "$1" ]; }
at_least_errors() { [ "$(errors 2>/dev/null | wc -l)" -ge "$1" ]; }
reports() {
  local n
  n=$(grep -c '^---------------------------------------$' "$work/meter/meter.log" 2>/dev/null) || true
  echo "${n:-0}"
}
errors() { grep '^\[ERROR\]' "$work/meter/meter.log"; }

nts_chrony good
UNTIL="at_least_reports 10" meter 20 good
[ "$(reports)" -ge 10 ] || fail "$(reports) reports in 20 s"
[ -z "$(errors)" ] || fail "error lines: $(errors)"
grep -qx "Server:   localhost:123 (Stratum: 3)" "$work/meter/meter.log" || fail "no report of localhost:123"
grep -qx 'ntpmeter_nts_key_exchanges_total{server="localhost:123",result="ok"} 1' "$work/meter/meter.prom" ||
  fail "not one key exchange: $(grep key_exchanges "$work/meter/meter.prom")"
grep -qx 'ntpmeter_nts{server="localhost:123"} 1' "$work/meter/meter.prom" || fail "ntpmeter_nts is not 1"
# localhost: 127.0.0.1, or ::1 first where /etc/hosts says so.
grep -Eq "address=\"(127\.0\.0\.1|\[::1\]):$ntp_port\"" "$work/meter/meter.prom" || fail "the exchange did not go to chronyd's port"
paste -d ' ' <(sed -n 's/^  Round Trip Delay: //p' "$work/meter/meter.log" | awk -f "$(dirname "$0")/../scripts/duration-ns.awk") \
  <(sed -n 's/^  Clock Offset:     //p' "$work/meter/meter.log" | awk -f "$(dirname "$0")/../scripts/duration-ns.awk") |
  awk '{ o = $2 < 0 ? -$2 : $2; if ($1 <= 0 || o > $1 / 2 + 1000) { print "delay " $1 " offset " $2; bad = 1 } } END { exit bad }' ||
  fail "an offset beyond half its delay"
echo "$(reports) authenticated reports on one key establishment, each offset within half its delay"

# A chain as public servers send it: a root the meter trusts, an
# intermediate that expires before the leaf it signs. The key exchange's line
# and metric name the intermediate's notAfter; then the server's certificate
# is renewed (chronyd restarted with a new chain and new keys): the next key
# establishment's line names the new one.
# chain NAME ISSUER DAYS [ca]: NAME.key and NAME.pem, signed by ISSUER.
chain() {
  local extensions="subjectAltName=DNS:localhost,IP:127.0.0.1"
  [ "${4:-}" = ca ] && extensions="basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign"
  printf '%s\n' "$extensions" >"$work/$1.ext"
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=$1" \
    -keyout "$work/$1.key" -out "$work/$1.csr" 2>/dev/null &&
    openssl x509 -req -in "$work/$1.csr" -CA "$work/$2.pem" -CAkey "$work/$2.key" -CAcreateserial -days "$3" \
      -extfile "$work/$1.ext" -out "$work/$1.pem" 2>/dev/null && chmod 644 "$work/$1.key" "$work/$1.pem"
}
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=root" -days 3650 \
  -addext "basicConstraints=critical,CA:TRUE" -keyout "$work/root.key" -out "$work/root.pem" 2>/dev/null ||
  fail "openssl req for the root"
chmod 644 "$work/root.key" "$work/root.pem"
chain inter root 30 ca && chain leaf inter 60 || fail "openssl x509 for the chain"
cat "$work/leaf.pem" "$work/inter.pem" >"$work/served.pem"
cp "$work/leaf.key" "$work/served.key"
# The days left are whole days, rounded down: a second after the chain's
# making they are one fewer than it was made for.
sleep 1
not_after() { date -u -d "$(openssl x509 -enddate -noout -in "$work/$1.pem" | cut -d= -f2)" +%s; }
ke_line() {  # FILE: the newest key exchange's line
  grep '^\[NTS\] Key exchange with ' "$1" | tail -n 1
}
expect_ke_line() {  # WHAT CERT: the newest line names CERT's notAfter
  local end line want
  end=$(not_after "$2")
  line=$(ke_line "$work/meter/meter.log")
  want="[NTS] Key exchange with localhost:$ke_port: TLSv1.3, AEAD_AES_SIV_CMAC_256, 8 cookies, NTP server "
  [ "${line#"$want"}" != "$line" ] || fail "$1: $line"
  want="certificates valid until $(date -u -d "@$end" '+%Y-%m-%d %H:%M:%S') ($(( (end - $(date +%s)) / 86400 )) days), took "
  case $line in *", $want"[0-9]*s) ;; *) fail "$1: $line, not ... $want" ;; esac
  grep -qx "ntpmeter_nts_certificate_expiry_timestamp_seconds{server=\"localhost:123\"} $end" "$work/meter/meter.prom" ||
    fail "$1: $(grep certificate_expiry "$work/meter/meter.prom")"
  grep -q "^ntpmeter_nts_key_exchange_info{server=\"localhost:123\",aead=\"AEAD_AES_SIV_CMAC_256\",ntp_address=\"[^\"]*:$ntp_port\"} 1$" \
    "$work/meter/meter.prom" || fail "$1: $(grep key_exchange_info "$work/meter/meter.prom")"
  grep -q '^ntpmeter_nts_cookies{server="localhost:123"} [1-8]$' "$work/meter/meter.prom" || fail "$1: no cookies held"
  echo "$1: $line"
}
nts_chrony served
rm -rf "$work/meter"
mkdir "$work/meter"
cat >"$work/meter/config.json" <<CONF
{"ntp_server": "localhost:123", "interval_seconds": 1, "log_file": "meter.log", "timeout_seconds": 1,
 "language": "en-US", "timezone": "UTC", "nts": true, "nts_port": $ke_port, "nts_trusted_certs": "$work/root.pem",
 "metrics_file": "meter.prom"}
CONF
(cd "$work/meter" && exec "$program" >stdout.txt 2>stderr.txt) &
meter_pid=$!
for _ in $(seq 50); do [ "$(reports)" -ge 2 ] && break; sleep 0.1; done
expect_ke_line "a chain whose intermediate expires first" inter
[ "$(ke_line "$work/meter/stdout.txt")" = "$(ke_line "$work/meter/meter.log")" ] || fail "the line is not on standard output"
chain inter2 root 90 ca && chain leaf2 inter2 45 || fail "openssl x509 for the renewed chain"
cat "$work/leaf2.pem" "$work/inter2.pem" >"$work/served.pem"
cp "$work/leaf2.key" "$work/served.key"
sleep 1
rm -f "$work/chrony"/ntskeys*
nts_chrony served
for _ in $(seq 50); do [ "$(grep -c '^\[NTS\] Key exchange' "$work/meter/meter.log")" -ge 2 ] && break; sleep 0.1; done
sleep 1.2
expect_ke_line "renewed: the leaf now expires first" leaf2
kill "$meter_pid"; wait "$meter_pid" 2>/dev/null; meter_pid=
# The check on the meter's folder, whose settings say NTS: by the newest key
# establishment's certificates, with the default bounds (28 and 7 days).
expect_check() {  # WHAT STATUS
  local line status
  line=$(cd "$work/meter" && "$stats" --check)
  status=$?
  [ "$status" = "$2" ] || fail "$1: exit $status: $line"
  case $line in *" certificate="[0-9]*"s;2419200:;604800:") ;; *) fail "$1: $line" ;; esac
  echo "$1: $line"
}
expect_check "the renewed chain, 44 days left" 0
for days in 20 5 1000; do
  chain "leaf$days" root "$days" || fail "openssl x509 for a leaf of $days days"
  cp "$work/leaf$days.pem" "$work/served.pem"
  cp "$work/leaf$days.key" "$work/served.key"
  sleep 1
  nts_chrony served
  UNTIL="at_least_reports 2" meter 8 root
  expect_ke_line "a leaf of $days days" "leaf$days"
  case $days in 20) want=1 ;; 5) want=2 ;; *) want=0 ;; esac
  expect_check "a leaf of $days days" "$want"
done
# The reader on that record: the key establishment counted, its certificates'
# expiry, and the line neither a measurement nor a skipped line.
summary=$(cd "$work/meter" && "$stats" --json meter.log)
case $summary in
  *'"key_exchanges": {"made": 1, "failed": 0}, "certificate_expiry": "'"$(date -u -d "@$(not_after leaf1000)" +%Y-%m-%dT%H:%M:%SZ)"'"}], "skipped_lines": 0}') ;;
  *) fail "the summary of an NTS record: $summary" ;;
esac
[ "$(cd "$work/meter" && "$stats" --csv meter.log | grep -c '^[0-9]')" = "$(($(reports) + $(errors | wc -l)))" ] ||
  fail "--csv rows are not the measurements"
echo "the summary counts the key establishment and its certificates' expiry; --csv has a row per measurement"
nts_chrony good

expect_ke_error() {  # WHAT CAUSE [OTHER CAUSE]
  [ "$(reports)" = 0 ] || fail "$1: a report"
  local prefix="[ERROR] Connection failed: nts-ke localhost:$ke_port: " got
  got=$(errors | head -n 1)
  [ "$got" = "$prefix$2" ] || { [ -n "${3:-}" ] && [ "$got" = "$prefix$3" ]; } ||
    fail "$1: $got, not $prefix$2"
  [ "$(errors | wc -l)" -ge 2 ] || fail "$1: not one line per tick"
  grep -q 'ntpmeter_nts_key_exchanges_total{server="localhost:123",result="failed"} [1-9]' "$work/meter/meter.prom" ||
    fail "$1: failed key exchanges not counted"
  echo "$1: ${got#"$prefix"}"
}
UNTIL="at_least_errors 2" meter 6 other
expect_ke_error "certificate not trusted" "certificate verify failed: self-signed certificate"
nts_chrony other
UNTIL="at_least_errors 2" meter 6 other
expect_ke_error "certificate for another name" "certificate verify failed: hostname mismatch"
nts_chrony expired
UNTIL="at_least_errors 2" meter 6 expired
expect_ke_error "expired certificate" "certificate verify failed: certificate has expired"
# A server that closes the connection mid-handshake (chronyd that cannot read
# its key, in a folder closed to it): TLS's alert meets a closed socket, and
# the meter goes on. Whether the close arrives as an end of stream or as a
# reset depends on whether the ClientHello was still unread when chronyd
# closed: the kernel's choice, either is the peer's truth.
mkdir "$work/closed"
cp "$work/good.key" "$work/good.pem" "$work/closed/"
chmod 700 "$work/closed"
chrony_stop
CHRONY_EXTRA="ntsserverkey $work/closed/good.key
ntsservercert $work/closed/good.pem
ntsport $ke_port
ntsdumpdir $work/chrony" chrony_start "$work/chrony" "$ntp_port" || fail "chronyd did not start"
for _ in $(seq 50); do port_in_use tcp "$ke_port" && break; sleep 0.1; done
UNTIL="at_least_errors 2" meter 6 good
expect_ke_error "KE server closing mid-handshake" "unexpected eof while reading" "Connection reset by peer"
chrony_stop
UNTIL="at_least_errors 2" meter 6 good
expect_ke_error "KE port closed" "Connection refused"
# A name with two addresses, ::1 first as Debian's stock /etc/hosts gives
# localhost: where the first refuses, or accepts the key exchange and drops
# it (chronyd serving only 127.0.0.1), the meter goes on to the next.
if unshare -m true 2>/dev/null; then
  printf '127.0.0.1 localhost\n::1 localhost\n' >"$work/hosts"
  export METER_HOSTS=$work/hosts
  # dual WHAT OPTIONS: chronyd with those options, serving NTP on 127.0.0.1.
  dual() {
    chrony_stop
    CHRONY_OPTIONS=$2 CHRONY_ALLOW="allow 127.0.0.1" CHRONY_EXTRA="ntsserverkey $work/good.key
ntsservercert $work/good.pem
ntsport $ke_port
ntsntpserver 127.0.0.1
ntsdumpdir $work/chrony" chrony_start "$work/chrony" "$ntp_port" || fail "chronyd did not start"
    for _ in $(seq 50); do port_in_use tcp "$ke_port" && break; sleep 0.1; done
    UNTIL="at_least_reports 2" meter 8 good
    [ "$(reports)" -ge 2 ] || fail "$1: $(reports) reports: $(errors | head -n 2)"
    [ -z "$(errors)" ] || fail "$1: $(errors | head -n 2)"
    echo "$1: $(reports) reports"
  }
  dual "::1 refuses, 127.0.0.1 serves" -4
  dual "::1 accepts and closes, 127.0.0.1 serves" ""
  chrony_stop
  # Both fail: the line names the last address's failure.
  python3 -c 'import socket, sys
s = socket.socket(socket.AF_INET6)
s.bind(("::1", int(sys.argv[1])))
s.listen(16)
while True: s.accept()[0].close()' "$ke_port" &
  listener_pid=$!
  for _ in $(seq 50); do port_in_use tcp "$ke_port" && break; sleep 0.1; done
  UNTIL="at_least_errors 2" meter 6 good
  expect_ke_error "::1 accepts and closes, 127.0.0.1 refuses" "Connection refused"
  kill "$listener_pid"; wait "$listener_pid" 2>/dev/null; listener_pid=
  unset METER_HOSTS
else
  echo "no mount namespace here: the two-address cases are left out"
fi
"$listener" >"$work/listener.port" &
listener_pid=$!
for _ in $(seq 50); do [ -s "$work/listener.port" ] && break; sleep 0.1; done
UNTIL="at_least_errors 1" meter 8 good "$(cat "$work/listener.port")"
want="[ERROR] Connection failed: nts-ke localhost:$(cat "$work/listener.port"): i/o timeout"
[ "$(errors | head -n 1)" = "$want" ] || fail "silent KE server: $(errors | head -n 1)"
echo "silent KE server: i/o timeout"
kill "$listener_pid"; wait "$listener_pid" 2>/dev/null; listener_pid=

# chronyd restarted with a new key: the old cookies are refused with an
# NTSN, then a new key establishment and reports again.
nts_chrony good
rm -rf "$work/meter"
mkdir "$work/meter"
cat >"$work/meter/config.json" <<CONF
{"ntp_server": "localhost:123", "interval_seconds": 1, "log_file": "meter.log", "timeout_seconds": 1,
 "language": "en-US", "timezone": "UTC", "nts": true, "nts_port": $ke_port, "nts_trusted_certs": "$work/good.pem"}
CONF
(cd "$work/meter" && exec "$program" >stdout.txt 2>stderr.txt) &
meter_pid=$!
for _ in $(seq 50); do [ "$(reports)" -ge 1 ] && break; sleep 0.1; done
rm -f "$work/chrony"/ntskeys*
nts_chrony good
sleep 3.5
kill "$meter_pid"; wait "$meter_pid" 2>/dev/null; meter_pid=
grep -Eq "^\[ERROR\] Read response failed: read udp (127\.0\.0\.1|\[::1\]):[0-9]+->(127\.0\.0\.1|\[::1\]):$ntp_port: NTS NAK$" "$work/meter/meter.log" ||
  fail "no NTS NAK after the server's new key: $(errors)"
tail -n 11 "$work/meter/meter.log" | grep -qx "Server:   localhost:123 (Stratum: 3)" || fail "no report after the NAK"
echo "new server key: NTS NAK, then a new key establishment and reports"

# A tampering relay between the meter and chronyd: chronyd on 127.0.0.2
# names 127.0.0.1 as its NTP server, where the relay listens on chronyd's
# port and forwards to it.
certificate relay "IP:127.0.0.2" -days 2 || fail "openssl req"
chrony_stop
CHRONY_BIND=127.0.0.2 CHRONY_EXTRA="ntsserverkey $work/relay.key
ntsservercert $work/relay.pem
ntsport $ke_port
ntsntpserver 127.0.0.1
ntsdumpdir $work/chrony" chrony_start "$work/chrony" "$ntp_port" || fail "chronyd on 127.0.0.2 did not start"
for _ in $(seq 50); do port_in_use tcp "$ke_port" && break; sleep 0.1; done
tampered() {  # MODE REPORTS ERROR: REPORTS is "none", "some" or "first"; ERROR the cause, or "" for none
  "$relay" "$ntp_port" 127.0.0.2 "$ntp_port" "$1" &
  relay_pid=$!
  # Until two reports, or an error line after what the mode lets through.
  local condition="at_least_errors 1"
  case $2 in
    some) condition="at_least_reports 2" ;;
    first) condition="at_least_reports 1 && at_least_errors 1" ;;
  esac
  UNTIL=$condition meter 8 relay "$ke_port" 127.0.0.2
  kill "$relay_pid"; wait "$relay_pid" 2>/dev/null; relay_pid=
  local n
  n=$(reports)
  case $2 in
    none) [ "$n" = 0 ] || fail "$1: $n reports" ;;
    some) [ "$n" -ge 2 ] || fail "$1: $n reports" ;;
    first) [ "$n" = 1 ] || fail "$1: $n reports, not the first alone" ;;
  esac
  if [ -z "$3" ]; then
    [ -z "$(errors)" ] || fail "$1: $(errors)"
  else
    errors | grep -Evq "^\[ERROR\] Read response failed: read udp 127\.0\.0\.1:[0-9]+->127\.0\.0\.1:$ntp_port: $3\$" &&
      fail "$1: $(errors | head -n 3)"
    [ -n "$(errors)" ] || fail "$1: no error line"
  fi
  echo "relay $1: ${3:-reports}"
}
tampered pass some ""
tampered flip-header none "NTS authenticator does not verify"
tampered flip-field none "NTS unique identifier differs"
tampered flip-auth none "NTS authenticator does not verify"
tampered strip-auth none "NTS reply without authenticator"
tampered bare-header none "NTS reply without authenticator"
tampered replay first "NTS unique identifier differs"
tampered other-id none "NTS unique identifier differs"
tampered ntsn-ours none "NTS NAK"
tampered ntsn-other none "NTS reply without authenticator"
tampered forge-then-real some ""

# Without its module beside it (nor one installed) the program stops at
# start-up with one line that names what is missing.
mkdir "$work/alone"
cp "$program" "$work/alone/ntpmeter"
echo '{"ntp_server": "localhost:123", "nts": true}' >"$work/alone/config.json"
alone=$(cd "$work/alone" && timeout 5 ./ntpmeter 2>&1)
status=$?
case $status in
  124) echo "an installed NTS module was found: the missing-module case is left out" ;;
  1) [[ $alone == 'Error: "nts": cannot load NTS support: '*ntpmeter-nts.so*' No such file or directory' ]] ||
       fail "without its module: $alone"
     echo "without its module: $alone" ;;
  *) fail "without its module, exit status $status: $alone" ;;
esac
echo "PASS"
