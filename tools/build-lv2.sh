#!/usr/bin/env bash
# Builds the LV2 bundle, optimised, into build/native-release/lv2-bundles/
# tamrisk3d.lv2; with --install it also copies it into ~/.lv2 (or the
# folder LV2_INSTALL_DIR names), where jalv, Ardour, Carla and the other
# LV2 hosts find it. Needs only the native build's Debian packages, not the
# Windows tool chain:
#   cmake g++ pkg-config googletest libfftw3-dev libosmesa6-dev
#   libglu1-mesa-dev libfreetype-dev lv2-dev
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
install=0
case "${1:-}" in
    --install) install=1 ;;
    "") ;;
    *) echo "usage: bash tools/build-lv2.sh [--install]" >&2; exit 2 ;;
esac
missing=()
for p in cmake g++ pkg-config googletest libfftw3-dev libosmesa6-dev libglu1-mesa-dev libfreetype-dev lv2-dev; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
    echo "build-lv2: install these first: sudo apt-get install ${missing[*]}" >&2
    exit 1
fi
cmake --preset native-release >/dev/null
cmake --build --preset native-release -j"$(nproc)" --target tamrisk3d_lv2
bundle=build/native-release/lv2-bundles/tamrisk3d.lv2
echo "build-lv2: $bundle"
if [ "$install" = 1 ]; then
    target="${LV2_INSTALL_DIR:-$HOME/.lv2}"
    mkdir -p "$target"
    rm -rf "$target/tamrisk3d.lv2"
    cp -r "$bundle" "$target/"
    echo "build-lv2: installed into $target/tamrisk3d.lv2"
fi
