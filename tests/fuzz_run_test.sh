#!/usr/bin/env bash
# The fuzz runner itself, on stand-in targets: a finding in the corpus or in
# the timed run fails it with the target's status and keeps the input; only
# clean targets pass.
set -u
run=$(realpath "${1:?usage: fuzz_run_test.sh FUZZ_RUN}")
work=$(mktemp -d /tmp/ntpmeter-fuzz-run-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; [ -f "$work/out.txt" ] && cat "$work/out.txt"; exit 1; }

# stand_in NAME WHEN: a target that finds a crash WHEN (never, corpus, timed)
# as libFuzzer reports one: its report, the input at the artifact prefix, exit 77.
stand_in() {
  mkdir -p "$work/build/fuzz"
  cat >"$work/build/fuzz/$1" <<SCRIPT
#!/bin/sh
phase=timed prefix=
for a; do case \$a in -runs=0) phase=corpus ;; -artifact_prefix=*) prefix=\${a#*=} ;; esac; done
[ "$2" = "\$phase" ] || { echo "Done 10 runs in 0 second(s)"; exit 0; }
echo "==1==ERROR: AddressSanitizer: planted in the \$phase run"
printf x >"\${prefix}crash-planted"
echo "SUMMARY: AddressSanitizer: planted"
exit 77
SCRIPT
  chmod +x "$work/build/fuzz/$1"
}

# expect STATUS WANT TARGET...: fuzz/run on those targets for one second each.
expect() {
  local want_status=$1 want=$2
  shift 2
  rm -rf "$work/build/fuzz-artifacts"
  "$run" "$work/build" 1 "$@" >"$work/out.txt" 2>&1
  local status=$?
  [ "$status" = "$want_status" ] || fail "$*: exit $status, not $want_status"
  grep -qF "$want" "$work/out.txt" || fail "$*: no '$want'"
}
stand_in config_fuzz never
stand_in report_fuzz timed
stand_in duration_fuzz corpus
expect 0 "fuzzing passed" config_fuzz
expect 77 "fuzzing failed: report_fuzz (status 77)" report_fuzz
grep -qF "SUMMARY: AddressSanitizer: planted" "$work/out.txt" || fail "the timed run's report is not shown"
[ -f "$work/build/fuzz-artifacts/report_fuzz-crash-planted" ] || fail "the timed run's input is not kept"
expect 77 "fuzzing failed: duration_fuzz (status 77)" duration_fuzz
[ -f "$work/build/fuzz-artifacts/duration_fuzz-crash-planted" ] || fail "the corpus run's input is not kept"
expect 77 "fuzzing failed: report_fuzz" config_fuzz report_fuzz
grep -q "fuzzing passed" "$work/out.txt" && fail "a run with a finding also says it passed"
expect 2 "no such fuzz target" nonexistent_fuzz
echo "PASS"
