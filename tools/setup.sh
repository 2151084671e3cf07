#!/usr/bin/env bash
# One-time (idempotent) machine set-up for building and testing Tamrisk 3D.
# Installs the Debian packages, builds FFTW for the i686 MinGW target once
# (cached outside the build tree) and creates the Wine prefix.
# Sourcing is not required: the cache locations are printed by tools/env.sh.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=tools/env.sh
source "$here/env.sh"

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

packages=(
    cmake g++ make pkg-config git file
    g++-mingw-w64-i686-posix
    wine wine32:i386 fonts-wine xvfb xauth x11-utils x11-apps
    libgl1:i386 libglx-mesa0:i386 libgl1-mesa-dri:i386 libglu1-mesa:i386 libxcomposite1:i386
    libfftw3-dev googletest
    libosmesa6-dev libglu1-mesa-dev libgl-dev libfreetype-dev libfontconfig-dev fonts-liberation
    libsndfile1-dev libstb-dev
    clang libclang-rt-14-dev
    dpkg-dev xz-utils python3
    sox libsox-fmt-all ffmpeg flac time
    lv2-dev lilv-utils sordi jalv jackd2
    ardour
)

missing_packages() {
    local p
    for p in "${packages[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
            echo "$p"
        fi
    done
}

install_packages() {
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        echo "setup: enabling the i386 architecture"
        as_root dpkg --add-architecture i386
    fi
    local missing
    missing="$(missing_packages)"
    if [ -z "$missing" ]; then
        echo "setup: all packages present"
        return
    fi
    echo "setup: installing:" $missing
    as_root apt-get update -q
    # shellcheck disable=SC2086
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
}

# A deb-src entry derived from the machine's own Debian source list, so no
# mirror name is baked into the repository.
ensure_deb_src() {
    local target=/etc/apt/sources.list.d/tamrisk-deb-src.sources
    if [ -f "$target" ] || grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/*.sources \
        || grep -qs '^deb-src' /etc/apt/sources.list; then
        return 1
    fi
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        sed -e 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
            | as_root tee "$target" >/dev/null
    elif [ -f /etc/apt/sources.list ]; then
        grep '^deb ' /etc/apt/sources.list | sed -e 's/^deb /deb-src /' \
            | as_root tee /etc/apt/sources.list.d/tamrisk-deb-src.list >/dev/null
    else
        echo "setup: no Debian source list to derive a deb-src entry from" >&2
        exit 1
    fi
    return 0
}

build_fftw_mingw() {
    if [ -f "$TAMRISK_FFTW_MINGW/lib/libfftw3.a" ]; then
        echo "setup: FFTW for i686 cached at $TAMRISK_FFTW_MINGW"
        return
    fi
    if ensure_deb_src; then
        as_root apt-get update -q
    fi
    local work
    work="$(mktemp -d "${TMPDIR:-/tmp}/tamrisk-fftw.XXXXXX")"
    trap 'rm -rf "$work"' RETURN
    (
        cd "$work"
        apt-get source --download-only "fftw3=$TAMRISK_FFTW_VERSION" 2>/dev/null \
            || apt-get source --download-only fftw3
        tar xf fftw3_*.orig.tar.*
        cd fftw-*/
        echo "setup: building FFTW for i686-w64-mingw32 (about 90 s on 2 cores)"
        ./configure -q --host=i686-w64-mingw32 --prefix="$TAMRISK_FFTW_MINGW" \
            --enable-sse2 --enable-avx --enable-avx2 \
            --enable-static --disable-shared --disable-fortran --disable-doc \
            --with-our-malloc \
            CC=i686-w64-mingw32-gcc-posix >/dev/null
        make -s -j"$(nproc)" >/dev/null
        make -s install >/dev/null
    )
    echo "setup: FFTW installed to $TAMRISK_FFTW_MINGW"
}

init_wine_prefix() {
    # The prepared prefix is only copied from (tools/wine-prefix.sh); it is
    # made here, in the set-up, and in no run.
    local WINEPREFIX="$TAMRISK_WINE_BASE"
    export WINEPREFIX
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "setup: creating the Wine prefix $WINEPREFIX"
        mkdir -p "$WINEPREFIX"
        # wineboot needs no display for the prefix itself; keep its dialogs away.
        DISPLAY= WINEDLLOVERRIDES="mscoree,mshtml=" wineboot --init >/dev/null 2>&1
        wineserver -w
    fi
    # Xvfb runs no window manager, so Wine must not wait for one: with
    # managed windows every DestroyWindow of a shown top-level window waits
    # 2 s for a withdrawn state that never comes.
    if [ ! -f "$WINEPREFIX/.tamrisk-unmanaged" ]; then
        DISPLAY= wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
        wineserver -w
        touch "$WINEPREFIX/.tamrisk-unmanaged"
    fi
    # No debugger on a crash: Wine's default starts `winedbg --auto`, which
    # keeps the crashed program's output open, so that ctest or a script
    # waits for it until its timeout. With an empty debugger command Wine
    # ends the program at once with the exception's code. A cached prefix
    # made before this is mended in place.
    if ! aedebug_off "$WINEPREFIX/system.reg"; then
        echo "setup: turning the crash debugger off in $WINEPREFIX"
        DISPLAY= wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
            /v Debugger /t REG_SZ /d '' /f >/dev/null 2>&1
        wineserver -w
        aedebug_off "$WINEPREFIX/system.reg" || {
            echo "setup: could not turn the crash debugger off in $WINEPREFIX" >&2
            exit 1
        }
    fi
}

# Whether the registry file $1 gives Wine an empty crash debugger.
aedebug_off() {
    awk '/^\[/ { inside = ($0 ~ /^\[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion\\\\AeDebug\]/) }
         inside && $0 == "\"Debugger\"=\"\"" { found = 1 }
         END { exit !found }' "$1"
}

# The page of tamrisk-render --html is tested in a real browser: Debian's
# chromium, driven over the DevTools protocol by puppeteer-core (which,
# unlike puppeteer, downloads no browser of its own), and three.js, which
# the page embeds. The driver goes into the cache, pinned by
# tests/browser/package.json.
install_browser_tests() {
    local want=(chromium libjs-three)
    command -v npm >/dev/null 2>&1 || want+=(nodejs npm)
    local p missing=()
    for p in "${want[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
    done
    if [ "${#missing[@]}" -gt 0 ]; then
        echo "setup: installing for the browser tests:" "${missing[@]}"
        as_root apt-get update -q
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
    fi
    local dir="$TAMRISK_CACHE/browser-test"
    if ! cmp -s "$here/../tests/browser/package.json" "$dir/package.json" \
        || [ ! -f "$dir/node_modules/puppeteer-core/package.json" ]; then
        echo "setup: installing puppeteer-core into $dir"
        mkdir -p "$dir"
        cp "$here/../tests/browser/package.json" "$dir/package.json"
        (cd "$dir" && npm install --no-audit --no-fund --no-package-lock --loglevel=error)
    fi
}

install_packages
install_browser_tests
build_fftw_mingw
init_wine_prefix
echo "setup: done"
