#!/usr/bin/env bash
# Set-up, then every test: the native suite under AddressSanitizer and
# UBSan, the concurrency tests under ThreadSanitizer, and the Windows suite
# through the real DLL under Wine. The Windows suite runs on an Xvfb and in
# a copy of the Wine prefix of its own, so that nothing else running Wine on
# this machine (the demo, another run) shares its server or its screen.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash tools/setup.sh
source tools/env.sh
source tools/display.sh
source tools/wine-prefix.sh
trap 'tamrisk_remove_run_prefix; tamrisk_display_cleanup' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

jobs="$(nproc)"

echo "== native (AddressSanitizer, UBSan)"
cmake --preset native >/dev/null
cmake --build --preset native -j"$jobs"
ctest --preset native -j"$jobs"

echo "== native (ThreadSanitizer): concurrency tests"
cmake --preset native-tsan >/dev/null
cmake --build --preset native-tsan -j"$jobs" --target test_stress test_realtime test_graph_concurrency
ctest --preset native-tsan -j"$jobs" -R 'Stress|Concurren|RealTime' --no-tests=error

echo "== fuzzing the analysis for a minute (libFuzzer, AddressSanitizer, UBSan)"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$jobs" --target fuzz_analyzer
scratch="$(mktemp -d)"
# New inputs go to the scratch corpus; the committed corpus is only read.
build/fuzz/tests/fuzz/fuzz_analyzer -max_total_time=60 -rss_limit_mb=2048 -print_final_stats=1 \
    "$scratch" tests/fuzz/corpus 2>&1 | tail -n 8
rm -rf "$scratch"

echo "== win32 under Wine"
tamrisk_own_display
tamrisk_run_prefix
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j"$jobs"
ctest --preset win32 -j2
