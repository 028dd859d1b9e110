# ThreadSanitizer's reports of a test run, sourced by tools/tsan-tests.sh and
# tools/run-tests.sh.  Every process the tests start (test programs, tvl4700,
# mendra, frontpanel-sim, the bus tools) writes its reports to
# BUILD_DIR/tsan-reports/tsan.<program>.<pid>: the end-to-end tests keep their
# programs' output in sandboxes that go when the test ends, and a report of a
# child process never changes the test's own exit status.  Suppressions
# (third-party libraries only) are in tools/tsan.supp.  TSAN_OPTIONS reaches
# the processes of other builds too, which ignore it.

# tsan_reports_begin BUILD_DIR: an empty report folder, and TSAN_OPTIONS
# exported to write there.
tsan_reports_begin() {
  tsan_reports="$(cd "$1" && pwd)/tsan-reports"
  rm -rf "$tsan_reports"
  mkdir -p "$tsan_reports"
  export TSAN_OPTIONS="suppressions=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/tsan.supp log_path=$tsan_reports/tsan log_exe_name=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
}

# tsan_reports_end: prints the reports; fails when there is any.
tsan_reports_end() {
  local files
  shopt -s nullglob
  files=("$tsan_reports"/tsan.*)
  shopt -u nullglob
  if [ ${#files[@]} -gt 0 ]; then
    echo "=== ThreadSanitizer reports (${#files[@]} processes; full text in $tsan_reports) ==="
    for f in "${files[@]}"; do
      echo "--- $(basename "$f")"
      cat "$f"
    done
    return 1
  fi
  echo "=== ThreadSanitizer: no report ==="
}
