#!/usr/bin/env bash
# Sets up a fresh Debian machine and runs every test: a normal build, a build
# with AddressSanitizer and UndefinedBehaviorSanitizer, a ThreadSanitizer
# build of the threaded tests, and a short run of each fuzzer.  The tests of
# the four trees run in one ctest run (build-ci/ gathers them), so that the
# long ones of every tree start first and the rest fill the cores around
# them.  GUI tests share one Xvfb started here.  At its end it prints how
# long each phase took and the ten slowest tests of each tree.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

# The phases and their wall times, printed at the end whatever happens.
phases=()
phase_started=0
begin_phase() { phase_started=$(date +%s); phase_name=$1; }
end_phase() { phases+=("$phase_name|$(( $(date +%s) - phase_started ))"); }
run_started=$(date +%s)
report() {
  local status=$?
  [ ${#phases[@]} -gt 0 ] || return 0
  echo "=== where the time went (wall, on $(nproc) cores) ==="
  for p in "${phases[@]}"; do
    printf '  %-58s %4d:%02d\n' "${p%%|*}" $(( ${p##*|} / 60 )) $(( ${p##*|} % 60 ))
  done
  local all=$(( $(date +%s) - run_started ))
  printf '  %-58s %4d:%02d\n' "in all" $(( all / 60 )) $(( all % 60 ))
  if [ -f build-ci/timeline.txt ]; then
    /usr/bin/python3 tools/ctest-timeline.py report build-ci/timeline.txt || true
  fi
  return $status
}
trap report EXIT

begin_phase "install the packages"
tools/install-deps.sh
end_phase

jobs=$(nproc)
# Every build here treats a warning in the project's own code as an error.
werror=-DTVL_WERROR=ON
# The four trees are configured at once, then built one after the other.
# A configure is mostly one process (CMake's checks, the end-to-end cases
# listed by pytest), about 6 s of one core; the builds keep every core busy.
# build/ is configured as tools/run-demo.sh configures it.  build-tsan/ is
# ThreadSanitizer with clang's runtime: GCC's keeps 785 KB of state per
# thread in thread-local storage, which the C library clears for every new
# thread, and the programs start a thread for each timer (docs/testing.md).
# build-fuzz/ holds the fuzzers (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer), without the rest of the tree.
source tools/build-config.sh
configure_tree() {
  case $1 in
    build) configure_normal_build ;;
    build-asan) cmake -S . -B build-asan -G Ninja "$werror" -DCMAKE_BUILD_TYPE=Debug -DTVL_SANITIZE=ON ;;
    build-tsan) cmake -S . -B build-tsan -G Ninja "$werror" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTVL_TSAN=ON \
                      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ ;;
    build-fuzz) cmake -S . -B build-fuzz -G Ninja "$werror" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
                      -DCMAKE_CXX_COMPILER=clang++ -DTVL_FUZZ=ON -DTVL_BUILD_TESTS=OFF ;;
  esac
}
trees=(build build-asan build-tsan build-fuzz)
begin_phase "configure the four trees (at once)"
configure_logs=$(mktemp -d)
configure_pids=()
for tree in "${trees[@]}"; do
  configure_tree "$tree" > "$configure_logs/$tree" 2>&1 &
  configure_pids+=($!)
done
configured=0
for pid in "${configure_pids[@]}"; do wait "$pid" || configured=1; done
for tree in "${trees[@]}"; do
  echo "--- configure $tree/"
  cat "$configure_logs/$tree"
done
rm -rf "$configure_logs"
end_phase
[ $configured -eq 0 ] || { echo "configuring a tree failed (its output is above)" >&2; exit 1; }
begin_phase "build build/ (optimised, as released)"
cmake --build build -j "$jobs"
end_phase
begin_phase "build build-asan/ (AddressSanitizer, UBSan)"
cmake --build build-asan -j "$jobs"
end_phase
begin_phase "build build-tsan/ (ThreadSanitizer: the threaded tests)"
cmake --build build-tsan -j "$jobs"
end_phase
begin_phase "build build-fuzz/ (the fuzzers)"
cmake --build build-fuzz --target fuzzers -j "$jobs"
end_phase

# One X server for the whole run, which does not reset (and compile its
# keymap again) whenever its last client leaves.
exec 5< <(Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp -noreset 2>/dev/null)
xvfb_pid=$!
read -r -t 20 display_number <&5 || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display_number"
trap 'kill $xvfb_pid 2>/dev/null || true; report' EXIT

# Every tree's tests in one run.  Each tree registers the tests it runs: the
# sanitizer trees all but the load tests (their names begin "asan."), the
# ThreadSanitizer tree the threaded ones ("tsan."), build-fuzz every corpus
# and a few seconds of fuzzing each ("fuzz."), build/ every test.
rm -rf build-ci
mkdir -p build-ci/Testing/Temporary
printf 'subdirs("%s" "%s" "%s" "%s")\n' "$root/build-asan" "$root/build-tsan" "$root/build-fuzz" "$root/build" \
  > build-ci/CTestTestfile.cmake
# The times of a whole run, so that a fresh clone starts the longest first.
[ ! -f tools/ctest-costs.txt ] || cp tools/ctest-costs.txt build-ci/Testing/Temporary/CTestCostData.txt
source tools/tsan-reports.sh
tsan_reports_begin build-tsan
# Most end-to-end tests spend their time waiting for the instrument (probes
# getting ready, replies; a quarter to a third of a core under
# ThreadSanitizer, less in the other trees): at two tests per core the cores
# were about a third busy through them.  Four slots per core, and each test
# takes the slots of what it keeps busy (PROCESSORS, cmake/TvlHelpers.cmake):
# an end-to-end test one, two under ThreadSanitizer (at one, eight of them
# on two cores let a stop outrun its deadline), a GoogleTest test two, an
# explorer or a fuzzer four.  On two cores that left the cores 39 % busy
# and the phase bound by the waits: fewer than twelve tests at once do not
# cover them, so ctest gets twelve slots at least (57 % busy, 19:40 instead
# of 27:39).  No more ThreadSanitizer instruments run at once than at four
# slots per core all the same: each of its end-to-end tests also takes one
# of two "tsan_instruments" per core (build-ci/resources.json).
test_jobs=$((4 * jobs))
[ $test_jobs -ge 12 ] || test_jobs=12
printf '{"version": {"major": 1, "minor": 0}, "local": [{"tsan_instruments": [{"id": "0", "slots": %d}]}]}\n' \
  $((2 * jobs)) > build-ci/resources.json
# The tests run under SCHED_BATCH: a test that wakes waits for the running
# one's time slice to end instead of cutting it short.  With more tests
# ready to run than cores, each cut is a switch between processes, which
# costs a virtual machine dearly: on eight cores the sanitizer tree's tests
# took 1,542 s of processor time this way against 2,047 s, and 221 s
# against 286 s of wall time (docs/testing.md).
batch=(chrt --batch 0)
"${batch[@]}" true 2>/dev/null || batch=()
status=0
begin_phase "tests of the four trees, at once (ctest -j $test_jobs${batch:+, SCHED_BATCH})"
"${batch[@]}" ctest --test-dir build-ci --output-on-failure -j "$test_jobs" --timeout 600 \
  --resource-spec-file "$root/build-ci/resources.json" 2>&1 \
  | /usr/bin/python3 tools/ctest-timeline.py record build-ci/timeline.txt || status=1
end_phase
tsan_reports_end build-tsan || status=1
if [ $status -ne 0 ]; then
  echo "=== failed tests, in short (their whole output is above) ==="
  /usr/bin/python3 tools/ctest-failures.py build-ci || true
fi
exit $status
