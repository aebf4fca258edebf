#!/usr/bin/env bash
# Installs every Debian package the build, tests and tools need (skipped when all are
# present), builds the suite and installs the plug-in bundles into ~/.vst3.
#
#   scripts/setup.sh            packages, build, install
#   scripts/setup.sh --deps     packages only
#   BUILD_DIR=... JOBS=...      override the build folder and parallelism
#   APT_LOCK_WAIT=...           seconds to wait for a package manager lock another program
#                               holds (default 300)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$here/build}"
jobs="${JOBS:-$(nproc)}"

packages=(
    juce-modules-source pkg-config cmake ninja-build g++ ccache clang-format patch
    clang libclang-rt-dev
    libsqlite3-dev sqlite3 libcpp-httplib-dev libcurl4-gnutls-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    libflac-dev libvorbis-dev libogg-dev zlib1g-dev libpng-dev libjpeg-dev
    libwebkit2gtk-4.0-dev libgtk-3-dev libx11-dev libxtst-dev libfreetype-dev libasound2-dev
    xvfb xauth sox libsox-fmt-all lame python3-mido
    librubberband-dev libzita-convolver-dev libebur128-dev libsamplerate0-dev libaubio-dev
    chromium x11-apps imagemagick stress-ng
)

# Node.js runs the browser tests. A node already on PATH (from any source) is used as it is;
# without one, Debian's nodejs and npm are installed.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

# apt-get as root, waiting up to lock_wait seconds for the package manager's locks that another
# program (a second set-up, unattended upgrades) holds. apt waits for the dpkg lock itself
# (DPkg::Lock::Timeout); "apt-get update" fails at once on the lock of the package lists, so
# it runs again every few seconds while its error names a lock.
lock_wait="${APT_LOCK_WAIT:-300}"
apt_get() {
    local sudo_cmd=() started=$SECONDS err status
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    err="$(mktemp)"
    while true; do
        status=0
        "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout="$lock_wait" "$@" 2> >(tee "$err" >&2) || status=$?
        wait # for tee to finish writing the error file
        if [ "$status" -eq 0 ] || ! grep -q -i 'could not get lock\|unable to lock' "$err" ||
            ((SECONDS - started >= lock_wait)); then
            rm -f "$err"
            return "$status"
        fi
        echo "setup: another program holds the package manager's lock; waiting (up to ${lock_wait} s in all)..." >&2
        sleep 5
    done
}

if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    apt_get update -qq
    apt_get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Browser-test packages (playwright-core drives Debian's chromium; it downloads no browser).
# Without them the browser tests fail and say so; the rest of the set-up goes on.
if ! (cd "$here/tests/platform/e2e" && npm ci --no-audit --no-fund --loglevel=error); then
    echo "setup: npm ci failed in tests/platform/e2e: the browser tests will fail until it succeeds" >&2
fi

[ "${1:-}" = "--deps" ] && exit 0

export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-time_macros}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$here}"
# Debug builds record the compile folder; without this a clone in another folder (CI, a
# worktree) would miss every cached object. The debug information then names the folder of
# whichever build filled the cache first.
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"

cmake -S "$here" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build_dir" -j "$jobs"

# Install the plug-in bundles the build produced into the user's VST3 folder, then check
# that each installed copy loads through JUCE's VST3 hosting.
mkdir -p "$HOME/.vst3"
while IFS= read -r bundle; do
    name="$(basename "$bundle")"
    rm -rf "$HOME/.vst3/$name"
    cp -r "$bundle" "$HOME/.vst3/$name"
    # Installed binaries carry no debug information (it is most of their size). It stays in
    # the build folder, in "debug/<bundle>/<binary>.debug", and the installed copy names it
    # by a debug link (in gdb: set debug-file-directory to that folder).
    debug_dir="$build_dir/debug/$name"
    mkdir -p "$debug_dir"
    for built in "$bundle"/Contents/x86_64-linux/*; do
        [ -f "$built" ] || continue
        installed="$HOME/.vst3/$name/Contents/x86_64-linux/$(basename "$built")"
        objcopy --only-keep-debug "$built" "$debug_dir/$(basename "$built").debug"
        strip --strip-debug --strip-unneeded "$installed"
        objcopy --add-gnu-debuglink="$debug_dir/$(basename "$built").debug" "$installed"
    done
    # The editor's web view starts its browser process from beside the module.
    if [ ! -x "$HOME/.vst3/$name/Contents/x86_64-linux/deze_web_view_host" ]; then
        echo "setup: $HOME/.vst3/$name has no Contents/x86_64-linux/deze_web_view_host" >&2
        exit 1
    fi
    echo "Installed $HOME/.vst3/$name"
    info="$("$build_dir/tools/testhost" info "$HOME/.vst3/$name")"
    printf '%s\n' "$info" | sed -n '1,3p'
done < <(find "$build_dir" -type d -path '*_artefacts/*/VST3/*.vst3' -prune)

# Every product built so far must have been installed.
for name in "Deze Loops.vst3" "Deze Zevir.vst3" "Deze Sampler.vst3" "Deze Drums.vst3"; do
    if [ ! -d "$HOME/.vst3/$name" ]; then
        echo "setup: the build made no $name" >&2
        exit 1
    fi
done
