#!/usr/bin/env bash
# Builds the suite with sanitizers and runs the whole test suite in each build:
#   build-asan   AddressSanitizer (leak checks included) and UndefinedBehaviorSanitizer
#   build-tsan   ThreadSanitizer
# JUCE is compiled once per folder and instrumented like our code; the web view's browser
# process (deze_web_view_host: GTK and WebKit, started by exec) is built without sanitizers.
# Every test runs in both builds, and any sanitizer report fails the test that produced it.
# Not part of scripts/test.sh or .ci/run: a full run takes tens of minutes.
#
#   scripts/sanitize.sh                  both builds, whole suite
#   scripts/sanitize.sh address|thread   one build
#   scripts/sanitize.sh thread -R Lane   extra arguments go to ctest
#   JOBS=3 (default) sets the build and ctest parallelism.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${JOBS:-3}"
which="${1:-all}"
[ $# -gt 0 ] && shift
case "$which" in
    address | thread) kinds=("$which") ;;
    all) kinds=(address thread) ;;
    *)
        echo "usage: scripts/sanitize.sh [address|thread|all] [ctest arguments...]" >&2
        exit 2
        ;;
esac

export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-time_macros}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$here}"
# Debug builds record the compile folder; without this a clone in another folder (CI, a
# worktree) would miss every cached object. The debug information then names the folder of
# whichever build filled the cache first.
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"

supp="$here/scripts/sanitizers"
# halt_on_error makes UBSan's first report fail the test (it only prints by default).
# intercept_tls_get_addr=0: the runtime of GCC 12 takes a dynamic TLS block that happens to
# start 16 bytes into a page for an old glibc's block header and reads a bogus range from it;
# LeakSanitizer's tracer then dies at exit ("Tracer caught signal 11"), reporting nothing. It
# happens where a test thread touches the thread-local flag of JUCE's VST3 wrapper in a loaded
# bundle. Without the interception, dynamic TLS is not a root of the leak scan: that can only
# add reports, never hide one.
export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:check_initialization_order=1:intercept_tls_get_addr=0"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$supp/ubsan.supp"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp:print_suppressions=0"

# ThreadSanitizer of GCC 12 aborts at start ("unexpected memory mapping") on kernels that
# randomise more address bits than it knows (vm.mmap_rnd_bits above 28): then the build
# (test discovery runs the test binaries) and the tests run without address randomisation.
tsan_wrapper=()
probe_tsan() {
    local dir
    dir="$(mktemp -d)"
    printf 'int main() { return 0; }\n' > "$dir/probe.cpp"
    "${CXX:-c++}" -fsanitize=thread "$dir/probe.cpp" -o "$dir/probe"
    if ! "$dir/probe" > /dev/null 2>&1; then
        echo "sanitize.sh: ThreadSanitizer cannot start with address randomisation here; using setarch -R"
        tsan_wrapper=(setarch "$(uname -m)" -R)
    fi
    rm -rf "$dir"
}

status=0
for kind in "${kinds[@]}"; do
    case "$kind" in
        address) build_dir="$here/build-asan" ;;
        thread) build_dir="$here/build-tsan" ;;
    esac
    wrapper=()
    if [ "$kind" = thread ]; then
        probe_tsan
        wrapper=("${tsan_wrapper[@]}")
    fi
    echo "== $kind: $build_dir"
    cmake -S "$here" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DDEZE_SANITIZE="$kind" -DDEZE_BUILD_BENCHMARKS=OFF
    "${wrapper[@]}" cmake --build "$build_dir" -j "$jobs"
    if ! (cd "$build_dir" && "${wrapper[@]}" ctest --output-on-failure -j "$jobs" --timeout 2400 "$@"); then
        echo "sanitize.sh: $kind build has failing tests"
        status=1
    fi
done
exit "$status"
