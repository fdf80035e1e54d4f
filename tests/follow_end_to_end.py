#!/usr/bin/env python3
"""ntpmeter-stats --follow as users run it, against a meter measuring a
loopback chronyd and against a log written and rotated by this test: every
entry shown once and in order, the same rows as --csv of the whole record,
JSON Lines read by Python's json and CSV by Python's csv, the strip chart
within 80 columns, rotation by rename and by truncation, a log that appears
later, a torn last line shown only once it is whole, and a clean stop.

Usage: follow_end_to_end.py METER STATS     (exit 77: skipped)
"""
import csv
import io
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unicodedata

METER, STATS = sys.argv[1], sys.argv[2]
CHRONYD = shutil.which("chronyd") or "/usr/sbin/chronyd"


# Every --follow started, so that a failing run stops them too.
FOLLOWERS = []


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def wait_until(predicate, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.02)
    fail("timed out waiting for " + what)


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]



def started(process):
    """Waits until the program has its SIGINT handler, which it sets before
    anything else: one started on a busy machine (a sanitizer's start-up is
    slow) may take a while."""
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline and process.poll() is None:
        try:
            with open("/proc/%d/status" % process.pid) as status:
                caught = next(int(line.split()[1], 16) for line in status if line.startswith("SigCgt:"))
        except (OSError, StopIteration):
            return
        if caught & (1 << (signal.SIGINT - 1)):
            return
        time.sleep(0.01)


def interrupt(process):
    """SIGINT, as Ctrl-C sends it, once the program can take it."""
    started(process)
    process.send_signal(signal.SIGINT)

class Follow:
    """ntpmeter-stats --follow ARGS, its standard output gathered as it comes."""

    def __init__(self, args, cwd):
        self.out = open(os.path.join(cwd, "follow-%d.out" % id(self)), "w+b")
        self.process = subprocess.Popen([STATS, "--follow"] + args, cwd=cwd, stdout=self.out,
                                        stderr=subprocess.PIPE)
        FOLLOWERS.append(self.process)

    def text(self):
        self.out.flush()
        self.out.seek(0)
        return self.out.read().decode("utf-8")

    def lines(self):
        return self.text().splitlines()

    def stop(self):
        interrupt(self.process)
        try:
            status = self.process.wait(5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            fail("--follow did not stop on SIGINT")
        err = self.process.stderr.read().decode()
        if status != 0:
            fail("--follow ended with %d on SIGINT: %s" % (status, err))
        return self.text()


def csv_rows(text):
    return list(csv.reader(io.StringIO(text, newline="")))


def reader_csv(*logs, cwd):
    done = subprocess.run([STATS, "--csv", "--timezone", "UTC"] + list(logs), cwd=cwd, capture_output=True)
    if done.returncode != 0:
        fail("ntpmeter-stats --csv: " + done.stderr.decode())
    return csv_rows(done.stdout.decode())


def json_as_row(obj, header):
    if list(obj.keys()) != header:
        fail("JSON keys %s, not the CSV's columns %s" % (list(obj.keys()), header))
    return ["" if obj[k] is None else str(obj[k]) for k in header]


def columns(line):
    return sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in line)


def entries_of(log_text):
    """The log cut into its entries (start lines, reports, error lines), each with its line feeds."""
    entries, current = [], []
    for line in log_text.splitlines(keepends=True):
        if current:
            current.append(line)
            if line.startswith("-----"):
                entries.append("".join(current))
                current = []
        elif line.startswith("--- "):
            current = [line]
        else:
            entries.append(line)
    return entries


work = tempfile.mkdtemp(prefix="ntpmeter-follow-")
os.chmod(work, 0o755)
chronyd = meter = None
try:
    if not os.path.exists(CHRONYD):
        print("SKIPPED: no chronyd")
        sys.exit(77)
    port = free_udp_port()
    conf = os.path.join(work, "chrony.conf")
    with open(conf, "w") as f:
        f.write("port %d\nbindaddress 127.0.0.1\nallow 127.0.0.1\nlocal stratum 3\ncmdport 0\n"
                "pidfile %s/chronyd.pid\ndriftfile %s/chrony.drift\n" % (port, work, work))

    def start_chronyd():
        return subprocess.Popen([CHRONYD, "-x", "-d", "-f", conf], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)

    chronyd = start_chronyd()
    live = os.path.join(work, "live")
    os.mkdir(live)
    with open(os.path.join(live, "config.json"), "w") as f:
        json.dump({"ntp_server": "127.0.0.1:%d" % port, "interval_seconds": 1, "log_file": "ntp_log.txt",
                   "timeout_seconds": 1, "language": "en-US", "timezone": "UTC"}, f)

    # Started before the log exists: it waits, then shows all of it.
    follow = Follow(["--json", "--timezone", "UTC", "live/ntp_log.txt"], work)
    waiting = Follow(["--timezone", "UTC", "--language", "en-US", "live/ntp_log.txt"], work)
    # The log appears only once both wait for it: the chart says so; JSON Lines
    # say nothing, so that one has its start and the time it had before.
    started(follow.process)
    time.sleep(0.3)
    wait_until(lambda: waiting.lines()[:1] == ["Waiting for live/ntp_log.txt to appear"], 20, "the waiting line")
    meter = subprocess.Popen([METER], cwd=live, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_until(lambda: len(follow.lines()) >= 4, 20, "four reports followed")
    chronyd.terminate()
    chronyd.wait()
    chronyd = None
    wait_until(lambda: sum('"read_error"' in l for l in follow.lines()) >= 2, 20, "two error lines followed")
    meter.terminate()
    meter.wait()
    meter = None
    time.sleep(0.3)
    followed = [json.loads(line) for line in follow.stop().splitlines()]
    whole = reader_csv("live/ntp_log.txt", cwd=work)
    header, rows = whole[0], whole[1:]
    got = [json_as_row(o, header) for o in followed]
    if got != rows:
        fail("--follow --json gave %d entries, --csv of the log %d; first difference: %s" % (
            len(got), len(rows), next(((a, b) for a, b in zip(got, rows) if a != b), "in the length")))
    print("live meter: %d entries followed as JSON Lines, the same as --csv of the log (%d reports, %d errors)" % (
        len(got), sum(r[2] == "report" for r in rows), sum(r[2] == "read_error" for r in rows)))

    chart = waiting.stop().splitlines()
    if not chart or chart[0] != "Waiting for live/ntp_log.txt to appear":
        fail("no waiting line: %r" % chart[:2])
    if chart[1] != "Following live/ntp_log.txt, server not known yet" or not chart[2].startswith("time "):
        fail("no header on the log's appearing: %r" % chart[1:3])
    too_wide = [l for l in chart if columns(l) > 80]
    if too_wide:
        fail("lines over 80 columns: %r" % too_wide)
    report_rows = [l for l in chart if re.match(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[[ |*<>]{29}\] ", l)]
    error_rows = [l for l in chart if "  [ERROR] Read response failed: " in l]
    if len(report_rows) != sum(r[2] == "report" for r in rows) or len(error_rows) != len(rows) - len(report_rows):
        fail("chart rows: %d reports and %d errors for %d entries" % (len(report_rows), len(error_rows), len(rows)))
    # Cut to 80 columns, an error row keeps what went wrong.
    if any(not l.endswith("i/o timeout") for l in error_rows):
        fail("error rows without their cause's end: %r" % error_rows)
    for line, row in zip(report_rows, [r for r in rows if r[2] == "report"]):
        if line[:19] != row[0][:19].replace("T", " "):
            fail("chart row %r for the report at %s" % (line, row[0]))
    print("the chart, started before the log: %d lines, none over 80 columns" % len(chart))
    for line in chart[:6]:
        print("    " + line)

    # Chinese, the last three entries of the finished log.
    done = subprocess.Popen([STATS, "--follow", "--lines", "3", "--language", "zh-CN", "--timezone", "UTC",
                             "live/ntp_log.txt"], cwd=work, stdout=subprocess.PIPE)
    time.sleep(0.5)
    interrupt(done)
    zh = done.communicate()[0].decode().splitlines()
    if done.returncode != 0 or len(zh) != 5 or not zh[0].startswith("正在跟踪 live/ntp_log.txt，服务器 127.0.0.1:"):
        fail("--lines 3 in Chinese: %d %r" % (done.returncode, zh))
    # The English meter's error lines in the output's language, their cause as logged, both ends of it kept.
    zh_errors = [l for l in zh if "  [错误] 接收响应失败: read udp 127.0.0.1" in l]
    if any(columns(l) > 80 for l in zh) or "[ERROR]" in "".join(zh) or \
            any(not l.endswith(": i/o timeout") for l in zh_errors):
        fail("Chinese lines: %r" % zh)
    print("Chinese, --lines 3: %r" % zh[1])

    # Rotation, by rename (create) and by truncation (copytruncate), written here.
    # The live log's entries, five times over: enough to rotate twice.
    material = entries_of(open(os.path.join(live, "ntp_log.txt"), encoding="utf-8").read()) * 5
    rot = os.path.join(work, "rot")
    os.mkdir(rot)
    log = os.path.join(rot, "log")
    written = []

    def append(entry, path=log):
        with open(path, "a", encoding="utf-8", newline="") as f:
            f.write(entry)
        written.append(entry)

    for entry in material[:5]:
        append(entry)
    follow = Follow(["--csv", "--lines", "2", "--timezone", "UTC", "rot/log"], work)
    shown = lambda: len(csv_rows(follow.text())) - 1
    wait_until(lambda: shown() == 2, 10, "the last two entries")
    measurements = lambda entries: sum(not e.startswith("Starting ") for e in entries)
    expected_so_far = lambda: measurements(written) - measurements(material[:5]) + 2
    rest = material[5:]
    for entry in rest[:3]:
        append(entry)
        time.sleep(0.05)
    wait_until(lambda: shown() == expected_so_far(), 10, "entries appended")
    # Renamed at once after a write: the old file is read to its end first.
    append(rest[3])
    os.rename(log, log + ".1")
    with open(log, "w"):
        pass
    for entry in rest[4:7]:
        append(entry)
        time.sleep(0.05)
    wait_until(lambda: shown() == expected_so_far(), 10, "entries after the rename")
    shutil.copyfile(log, log + ".2")
    os.truncate(log, 0)
    time.sleep(0.3)  # what is written before the emptying is seen is copytruncate's loss, not ours
    for entry in rest[7:10]:
        append(entry)
        time.sleep(0.05)
    wait_until(lambda: shown() == expected_so_far(), 10, "entries after the truncation")
    # A torn last line: not shown until it is whole.
    torn = next(e for e in rest[10:] if e.startswith("[ERROR]"))
    with open(log, "a", encoding="utf-8") as f:
        f.write(torn[:20])
    time.sleep(0.5)
    if shown() != expected_so_far():
        fail("a torn line was shown")
    with open(log, "a", encoding="utf-8") as f:
        f.write(torn[20:])
    written.append(torn)
    wait_until(lambda: shown() == expected_so_far(), 10, "the torn line once whole")
    rows = csv_rows(follow.stop())
    with open(os.path.join(work, "all.log"), "w", encoding="utf-8", newline="") as f:
        f.write("".join(written))
    expected = reader_csv("all.log", cwd=work)
    expected = [expected[0]] + expected[-(len(rows) - 1):]
    if rows != expected or len(rows) - 1 != expected_so_far():
        fail("rotation: %d rows followed, %d expected" % (len(rows) - 1, expected_so_far()))
    print("rotation by rename and by truncation, and a torn line: %d rows, each once, in order" % (len(rows) - 1))

    # A large log starts from its end: the last entries as the whole log gives
    # them. And a piece with no start line (what copytruncate leaves): its
    # error lines still placed, the same in --csv and --follow.
    live_entries = entries_of(open(os.path.join(live, "ntp_log.txt"), encoding="utf-8").read())
    big = os.path.join(work, "big")
    os.mkdir(big)
    with open(os.path.join(big, "log"), "w", encoding="utf-8", newline="") as f:
        f.write("".join(live_entries) * max(1, (30 << 20) // len("".join(live_entries).encode())))
    with open(os.path.join(big, "piece"), "w", encoding="utf-8", newline="") as f:
        f.write("".join(e for e in live_entries if not e.startswith("Starting ")))
    for name in ["log", "piece"]:
        whole = reader_csv("big/" + name, cwd=work)
        follow = Follow(["--csv", "--lines", "6", "--timezone", "UTC", "big/" + name], work)
        wait_until(lambda: len(csv_rows(follow.text())) == 7, 10, "the last six entries of big/" + name)
        rows = csv_rows(follow.stop())
        if rows != [whole[0]] + whole[-6:]:
            fail("big/%s: %r, not the last rows of --csv %r" % (name, rows, whole[-6:]))
        untimed = [r for r in whole[1:] if r[0] == ""]
        if untimed:
            fail("big/%s: entries without a time: %r" % (name, untimed))
    print("a %d MB log and a piece without a start line: the last entries, each placed in time"
          % (os.path.getsize(os.path.join(big, "log")) >> 20))

    # An NTS key establishment's line: in the chart before the measurement it
    # began, and no row of JSON or CSV.
    nts = os.path.join(work, "nts")
    os.mkdir(nts)
    first_report = next(e for e in live_entries if e.startswith("--- "))
    ke = ("[NTS] Key exchange with time.example:4460: TLSv1.3, AEAD_AES_SIV_CMAC_256, 8 cookies, NTP server "
          "ntp.example:123, certificates valid until 2027-03-01 12:00:00 (73 days), took 38.204117ms\n")
    with open(os.path.join(nts, "log"), "w", encoding="utf-8", newline="") as f:
        f.write("Starting NTP speed test, Target: 127.0.0.1:123, Interval: 1s\n" + ke + first_report)
    chart = Follow(["--language", "en-US", "--timezone", "UTC", "nts/log"], work)
    wait_until(lambda: any("[" in l and "*" in l for l in chart.lines()), 10, "the report after the key exchange")
    lines = chart.stop().splitlines()
    notice = "[NTS] time.example:4460: certificates valid until 2027-03-01 12:00:00 (73 days)"
    if notice not in lines or lines.index(notice) >= len(lines) - 1 or "*" not in lines[-1]:
        fail("the key exchange before its report: %r" % lines)
    machine = Follow(["--json", "--timezone", "UTC", "nts/log"], work)
    wait_until(lambda: len(machine.lines()) == 1, 10, "the report as JSON")
    time.sleep(0.3)
    if len(machine.stop().splitlines()) != 1:
        fail("a JSON line for the key exchange")
    print("a key exchange: a line of its own in the chart, none in JSON")

    # What it refuses, and a stop while it waits.
    gz = os.path.join(work, "log.gz")
    with open(gz, "wb") as f:
        f.write(b"\x1f\x8b\x08\x00")
    # No config.json here: the defaults' language, Chinese, for the reader's own sentences.
    for args, says in [(["log.gz"], "log.gz 是压缩的日志: --follow 只读取未压缩的日志"),
                       (["--language", "en-US", "log.gz"], "log.gz: --follow reads a plain log, not a compressed one"),
                       (["a", "b"], "--follow follows one log, not 2"),
                       (["-"], "--follow follows a file, not standard input"),
                       (["--since", "2026-01-01", "a"], "--follow cannot be given with --since")]:
        done = subprocess.run([STATS, "--follow"] + args, cwd=work, capture_output=True)
        if done.returncode != 2 or done.stderr.decode("utf-8") != "ntpmeter-stats: %s\n" % says:
            fail("--follow %s: %d %r" % (args, done.returncode, done.stderr))
    waiting = Follow(["missing/log"], work)
    time.sleep(0.3)
    waiting.stop()
    print("refused: a compressed log, two logs, standard input, --since; stopped while waiting: exit 0")
    print("PASS")
finally:
    for p in [meter, chronyd] + [f for f in FOLLOWERS if f.poll() is None]:
        if p is not None:
            p.kill()
            p.wait()
    shutil.rmtree(work, ignore_errors=True)
