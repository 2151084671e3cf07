#!/usr/bin/env bash
# Set-up, build, then the main job on the built-in demo signal (10 s at
# 48 kHz: a steady 1 kHz tone at -20 dBFS, a logarithmic sweep from 50 Hz to
# 16 kHz at -10 dBFS over the last 5 s, noise at -70 dBFS):
#   1. tamrisk-render draws the waterfall the dialog shows at the end of it
#      into out/demo.png and writes the history to out/demo.csv;
#   2. tamrisk-host plays it in real time through the real Tamrisk3D.dll
#      under Wine, with the dialog shown, and prints its summary.
# Arguments are passed on to tamrisk-host (e.g. a WAV file, --block 256).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash tools/setup.sh
source tools/env.sh
source tools/display.sh
source tools/wine-prefix.sh
trap 'tamrisk_display_cleanup' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
tamrisk_ensure_display
# The display's own prefix (or the exported WINEPREFIX), as tools/wine-run.sh
# would choose it; its server is ended here when the display goes with us.
tamrisk_choose_prefix
if [ -n "${TAMRISK_XVFB_PID:-}" ]; then
    trap 'tamrisk_stop_wineserver; tamrisk_display_cleanup' EXIT
fi

jobs="$(nproc)"
echo "== building"
cmake --preset native-release >/dev/null
cmake --build --preset native-release -j"$jobs" --target tamrisk-render
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j"$jobs" --target Tamrisk3D tamrisk-host wine-desktop-keeper

mkdir -p out
echo "== tamrisk-render: the demo's waterfall"
build/native-release/bin/tamrisk-render --live --png out/demo.png --csv out/demo.csv
echo "wrote out/demo.png (the picture) and out/demo.csv (the history, newest row first)"

echo "== tamrisk-host: the demo through build/win32/bin/Tamrisk3D.dll"
tools/wine-run.sh build/win32/bin/tamrisk-host.exe "$@"
