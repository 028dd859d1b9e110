#!/usr/bin/env bash
# Runs the tests of a ThreadSanitizer build (-DTVL_TSAN=ON) and fails when any
# process of the run reported a data race, a lock-order inversion or another
# ThreadSanitizer finding (tools/tsan-reports.sh).
#
#   tools/tsan-tests.sh [BUILD_DIR] [extra ctest arguments]
#
# BUILD_DIR defaults to build-tsan.  That tree builds and registers the
# threaded tests only (cmake/TvlHelpers.cmake, TVL_THREAD_LABELS): the channel
# and meter models with scripted cards and mendra, the CAN reader, the timers
# and signals, the SCPI and JSON servers, the front panel under the X server
# of $DISPLAY (widget, main-window, menu and page tests) and the end-to-end
# tests; not the load tests (a minute of traffic each), nor the tests of the
# range tables, the platform layer, the simulator's waveforms and crash
# safety, which run no threads of the program's own or only one.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-tsan}
[ $# -gt 0 ] && shift

source tools/tsan-reports.sh
tsan_reports_begin "$build"
status=0
ctest --test-dir "$build" --output-on-failure --timeout 600 "$@" || status=1
tsan_reports_end || status=1
exit $status
