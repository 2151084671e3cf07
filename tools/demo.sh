#!/usr/bin/env bash
# Set-up, build, then the main job on the built-in default input: the
# host substitute loads the real Tamrisk3D.dll under Wine and reports.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash tools/setup.sh
source tools/env.sh
source tools/display.sh
tamrisk_ensure_display

jobs="$(nproc)"
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j"$jobs" --target Tamrisk3D tamrisk-host

echo "== tamrisk-host on build/win32/bin/Tamrisk3D.dll"
tools/wine-run.sh build/win32/bin/tamrisk-host.exe "$@"
