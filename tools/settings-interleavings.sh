#!/usr/bin/env bash
# Runs the randomized test of the settings records (tests/meter/
# SettingsInterleavingsTest.cpp) with fresh seeds for a while, and says how
# many sequences it ran.
#
#   tools/settings-interleavings.sh [MINUTES] [BUILD_DIR]
#
# MINUTES defaults to 30, BUILD_DIR to build.  Each round is one run of the
# test program with a seed of its own (RC_PARAMS), 200 sequences of up to 60
# events; the first round that finds a failure stops the run and leaves the
# program's output, with the seed, the shortest sequence found and the
# RC_PARAMS that replays it, in BUILD_DIR/settings-interleavings.log.
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-30}
build=${2:-build}
program="$build/tests/meter_settings_interleavings_test"
log="$build/settings-interleavings.log"
[ -x "$program" ] || { echo "$program: build it first (a tree configured with -DTVL_UNIT_TESTS=ON, the default; tools/build-config.sh leaves it out of build/)" >&2; exit 2; }
per_round=200
end=$(( $(date +%s) + minutes * 60 ))
rounds=0
while [ "$(date +%s)" -lt "$end" ]; do
  seed=$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')
  if ! RC_PARAMS="seed=$seed max_success=$per_round max_size=60" "$program" > "$log" 2>&1; then
    echo "seed $seed: a sequence failed after $((rounds * per_round)) sequences that passed; see $log" >&2
    grep -A40 "Falsifiable" "$log" >&2 || tail -40 "$log" >&2
    exit 1
  fi
  rounds=$((rounds + 1))
done
echo "$((rounds * per_round)) sequences in $rounds rounds, $minutes minutes, nothing found"
