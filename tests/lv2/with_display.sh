#!/usr/bin/env bash
# Runs a program on an Xvfb of its own, stopped when the program ends.
# Usage: with_display.sh PROGRAM [ARG...]
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../tools/display.sh"
trap tamrisk_display_cleanup EXIT
tamrisk_own_display
"$@"
