#!/usr/bin/env bash
# Runs a Windows program under Wine with the project's prefix; used by ctest
# as the cross-compiling emulator and by the scripts. The prefix's server is
# started first, apart from this program's output (tools/wine-prefix.sh).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=tools/env.sh
source "$here/env.sh"
# shellcheck source=tools/wine-prefix.sh
source "$here/wine-prefix.sh"
tamrisk_choose_prefix
tamrisk_start_wineserver
exec wine "$@"
