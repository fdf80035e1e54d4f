#!/usr/bin/env bash
# ntpmeter.exe on a console: under Wine in a terminal (tmux), with the console
# set to code page 437, against chronyd. The pane must show the Chinese start
# line and a readable report; Ctrl+C must end it between lines. Then, given
# ntpmeter-stats.exe, its Chinese summary of that log on the same console,
# and --follow of the log there and redirected to a file, ended by Ctrl+C.
# Exit 77 (skipped) where chronyd or tmux cannot run here.
set -u
wine_prefix=$(realpath "${1:?usage: wine_console.sh wine_prefix.sh STATE ntpmeter.exe [ntpmeter-stats.exe]}")
state=$(realpath "${2:?}")
exe=$(realpath "${3:?}")
stats_exe=${4:+$(realpath "$4")}
here=$(cd "$(dirname "$0")" && pwd)

command -v tmux >/dev/null || { echo "SKIPPED: tmux is not installed"; exit 77; }
[ "$(id -u)" = 0 ] || { echo "SKIPPED: chronyd needs root to start"; exit 77; }
. "$here/../scripts/chrony-local.sh"

work=$(mktemp -d /tmp/ntpmeter-console-XXXXXX)
socket=$work/tmux.sock
tmux_pid=
cleanup() {
  [ -n "$tmux_pid" ] && kill "$tmux_pid" 2>/dev/null
  chrony_stop
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  echo "--- pane"
  cat "$work/pane.txt" 2>/dev/null
  exit 1
}
pane() { tmux -S "$socket" capture-pane -p -J -S - >"$work/pane.txt" 2>/dev/null; }
# pane_until REGEX: captures the pane until a line matches, for up to 20 s.
pane_until() {
  for _ in $(seq 200); do
    pane
    grep -q "$1" "$work/pane.txt" && return 0
    sleep 0.1
  done
  return 1
}

chrony_start "$work/chrony" || fail "chronyd did not start"
port=$CHRONY_PORT
mkdir "$work/meter"
cat >"$work/meter/config.json" <<CONF
{"ntp_server": "127.0.0.1:$port", "interval_seconds": 1, "log_file": "ntp.log", "timeout_seconds": 2,
 "language": "zh-CN", "timezone": "Asia/Shanghai"}
CONF

# The terminal speaks UTF-8; the console's own code page is 437, which has
# no Chinese: only text written as characters shows right.
export LANG=C.UTF-8
# The pane stays when the program ends, for its last words and status.
echo 'set-option -g remain-on-exit on' >"$work/tmux.conf"
tmux -S "$socket" -f "$work/tmux.conf" new-session -d -x 150 -y 50 \
  "cd '$work/meter' && bash '$wine_prefix' run '$state' cmd /c 'chcp 437 & $exe'"
tmux_pid=$(tmux -S "$socket" display-message -p '#{pid}')

start="开始持续 NTP 测速，目标: 127.0.0.1:$port，频率: 每 1 秒一次"
pane_until '^---------------------------------------$'
grep -q '^Active code page: 437' "$work/pane.txt" || fail "the console is not on code page 437"
grep -qxF "$start" "$work/pane.txt" || fail "no Chinese start line in the pane"
grep -Eq '^--- NTP 测速详细报告 \[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\] ---$' "$work/pane.txt" ||
  fail "no report header in the pane"
grep -qxF "服务器:   127.0.0.1:$port (层级: 3)" "$work/pane.txt" || fail "no server line in the pane"
grep -Eq '^  网络往返延迟 \(Delay\): [0-9.]+(ns|µs|ms|s)$' "$work/pane.txt" || fail "no delay line in the pane"

# console COMMAND: a new console session running COMMAND, once the one before
# is gone: its server ends after its last session, and a session asked of it
# meanwhile fails ("server exited unexpectedly").
console() {
  tmux -S "$socket" kill-session 2>/dev/null
  if [ -n "$tmux_pid" ]; then
    for _ in $(seq 100); do kill -0 "$tmux_pid" 2>/dev/null || break; sleep 0.05; done
  fi
  tmux -S "$socket" -f "$work/tmux.conf" new-session -d -x 150 -y 50 "$1" || fail "tmux did not start a session"
  tmux_pid=$(tmux -S "$socket" display-message -p '#{pid}')
}

# Ctrl+C in the middle of a run of reports.
sleep 1.3
tmux -S "$socket" send-keys C-c
for _ in $(seq 100); do
  [ "$(tmux -S "$socket" display-message -p '#{pane_dead}')" = 1 ] && break
  sleep 0.1
done
pane
[ "$(tmux -S "$socket" display-message -p '#{pane_dead}')" = 1 ] || fail "Ctrl+C did not end it"
log=$work/meter/ntp.log
[ -s "$log" ] || fail "no log"
[ "$(tail -c 1 "$log" | od -An -c | tr -d ' ')" = '\n' ] || fail "the log ends inside a line"
# Every line is one the meter writes whole.
if grep -Evq '^(开始持续|--- NTP|服务器:|标志位:|  T[1-4] |\[测量结果\]|  网络往返|  本地时钟|-{39}$)' "$log"; then
  fail "a torn line in the log: $(grep -Ev '^(开始持续|--- NTP|服务器:|标志位:|  T[1-4] |\[测量结果\]|  网络往返|  本地时钟|-{39}$)' "$log" | head -1)"
fi
echo "PASS: $(grep -c '^-\{39\}$' "$log") reports, ended by Ctrl+C"

[ -n "$stats_exe" ] || exit 0
# The reader on a code page 437 console, its settings from the meter's
# config.json: Chinese, Asia/Shanghai.
console "cd '$work/meter' && bash '$wine_prefix' run '$state' cmd /c 'chcp 437 & $stats_exe'"
pane_until '^跳过的行: '
grep -q '^Active code page: 437' "$work/pane.txt" || fail "the reader's console is not on code page 437"
grep -qxF "服务器: 127.0.0.1:$port" "$work/pane.txt" || fail "no Chinese server line from the reader"
grep -Eq '^  报告数: +[1-9][0-9]*$' "$work/pane.txt" || fail "no report count from the reader"
grep -qx '跳过的行: 0' "$work/pane.txt" || fail "the reader skipped lines of the meter's log"
echo "PASS: the reader's Chinese summary on the same console"

# Following the log on that console, then redirected: the entries already
# there, then one appended; Ctrl+C ends it.
report=$(awk '/^--- NTP/ { block = "" } { block = block $0 "\n" } /^-------------------------------------*$/ { last = block } END { printf "%s", last }' "$log")
follow_in_console() {  # arguments for ntpmeter-stats.exe
  console "cd '$work/meter' && bash '$wine_prefix' run '$state' cmd /c 'chcp 437 & $stats_exe $*'"
}
stop_with_ctrl_c() {
  tmux -S "$socket" send-keys C-c
  for _ in $(seq 100); do
    [ "$(tmux -S "$socket" display-message -p '#{pane_dead}')" = 1 ] && break
    sleep 0.1
  done
  [ "$(tmux -S "$socket" display-message -p '#{pane_dead}')" = 1 ] || fail "Ctrl+C did not end --follow"
}
chart_row='^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} \[[ |*<>]{29}\] +-?[0-9.]+(ns|µs|ms|s) +[0-9.]+(ns|µs|ms|s) +3$'
follow_in_console --follow --lines 2 ntp.log
pane_until '^时间 '
grep -qF "正在跟踪 ntp.log，服务器 127.0.0.1:$port" "$work/pane.txt" || fail "no Chinese header from --follow"
[ "$(grep -Ec "$chart_row" "$work/pane.txt")" = 2 ] || fail "not two chart rows from --follow"
printf '%s\n' "$report" >>"$log"
for _ in $(seq 100); do
  pane
  [ "$(grep -Ec "$chart_row" "$work/pane.txt")" = 3 ] && break
  sleep 0.1
done
[ "$(grep -Ec "$chart_row" "$work/pane.txt")" = 3 ] || fail "the appended report did not show"
stop_with_ctrl_c
echo "PASS: --follow on the console: the Chinese chart, an appended report, ended by Ctrl+C"
sed -n '/^正在跟踪/,$p' "$work/pane.txt" | head -n 6

follow_in_console --follow --csv --lines 1 ntp.log '>' follow.csv
for _ in $(seq 100); do [ "$(wc -l <"$work/meter/follow.csv" 2>/dev/null)" = 2 ] && break; sleep 0.1; done
printf '%s\n' "$report" >>"$log"
for _ in $(seq 100); do [ "$(wc -l <"$work/meter/follow.csv" 2>/dev/null)" = 3 ] && break; sleep 0.1; done
[ "$(wc -l <"$work/meter/follow.csv")" = 3 ] || fail "--follow --csv redirected: $(cat "$work/meter/follow.csv")"
stop_with_ctrl_c
head -n 1 "$work/meter/follow.csv" | grep -q '^time_utc,server,result,' || fail "no CSV header"
echo "PASS: --follow --csv redirected to a file: the header, a row, the appended row, ended by Ctrl+C"
