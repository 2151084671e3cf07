#!/usr/bin/env bash
# Runs a Windows program under Wine with the project's prefix; used by ctest
# as the cross-compiling emulator and by the scripts.
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=tools/env.sh
source "$here/env.sh"
exec wine "$@"
