#!/usr/bin/env bash
# Long fuzz run: builds the fuzz preset and runs each target (all by default) for
# the given seconds over its corpus in fuzz/corpus/<target>/, one target after the
# other on up to $FUZZ_JOBS cores each (libFuzzer -fork). New inputs go to
# build/fuzz/long/<target>/new; crashes, leaks and time-outs to
# build/fuzz/long/<target>/artifacts/. Exits non-zero when any target found one.
# Random and timed, unlike the test command's fuzz tests (a fixed, seeded count
# of inputs after the corpus, the same on every run).
#
#   bench/fuzz.sh [--seconds N] [--merge] [target...]
#
# --merge: afterwards adds the new inputs that reach new code to the repository
# corpus (minimised with -merge=1), for a reviewed commit.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=600
merge=0
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --merge) merge=1; shift ;;
    -h|--help) sed -n '2,13p' "$0"; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done
jobs="${FUZZ_JOBS:-2}"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
bin=build/fuzz/bin
if [ ${#targets[@]} -eq 0 ]; then
  for t in "$bin"/fuzz_*; do targets+=("$(basename "$t")"); done
fi
dict_of() {  # the dictionary named for the target in fuzz/CMakeLists.txt
  local t="$1" d
  d=$(grep -o "zeb_fuzz($t .*DICT [a-z_]*\.dict" fuzz/CMakeLists.txt | grep -o "[a-z_]*\.dict$" || true)
  case "$t" in fuzz_xml_*) d=xml.dict ;; esac
  [ -n "$d" ] && echo "-dict=fuzz/dict/$d"
}
failed=()
for t in "${targets[@]}"; do
  work=build/fuzz/long/$t
  mkdir -p "$work/new" "$work/artifacts"
  echo "== $t: $seconds s on $jobs job(s)"
  # shellcheck disable=SC2046
  if ! "$bin/$t" -fork="$jobs" -ignore_crashes=1 -max_total_time="$seconds" -rss_limit_mb=2048 \
      -timeout=20 -max_len=65536 -artifact_prefix="$work/artifacts/" $(dict_of "$t") \
      "$work/new" "fuzz/corpus/$t" >"$work/log" 2>&1; then
    failed+=("$t")
  fi
  if [ -n "$(ls -A "$work/artifacts")" ]; then
    failed+=("$t")
    echo "   found: $(ls "$work/artifacts" | tr '\n' ' ')"
  fi
  grep -a "cov:" "$work/log" | tail -1 || true
  if [ "$merge" -eq 1 ]; then
    "$bin/$t" -merge=1 "fuzz/corpus/$t" "$work/new" >>"$work/log" 2>&1
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: $(printf '%s\n' "${failed[@]}" | sort -u | tr '\n' ' ')"
  exit 1
fi
echo "all clean"
