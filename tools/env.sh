# Shared locations for the build and test scripts; sourced, not run.
# The cache lives outside the build tree so that clean builds and fresh
# clones on the same machine reuse the slow one-time steps.
TAMRISK_TOOLS="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
: "${TAMRISK_CACHE:=${XDG_CACHE_HOME:-$HOME/.cache}/tamrisk}"
: "${TAMRISK_FFTW_VERSION:=3.3.10-1}"
# "avx": built with the AVX and AVX2 codelets too (FFTW picks them by CPUID
# at run time); a build without them, cached under the older name, is left
# alone.
TAMRISK_FFTW_MINGW="$TAMRISK_CACHE/fftw-$TAMRISK_FFTW_VERSION-avx-i686-w64-mingw32"
: "${TAMRISK_WINE_BASE:=$TAMRISK_CACHE/wine32}"  # the prepared prefix; programs run in copies (tools/wine-prefix.sh)
: "${WINEARCH:=win32}"
: "${WINEDEBUG:=-all}"
export TAMRISK_CACHE TAMRISK_FFTW_MINGW TAMRISK_WINE_BASE WINEARCH WINEDEBUG
