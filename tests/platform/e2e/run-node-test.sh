#!/usr/bin/env bash
# Runs one browser or web-view test file with node after checking that what it needs is
# installed. A missing tool fails the test with a message that names it and the set-up step
# that installs it; a test never skips silently.
#
#   run-node-test.sh <test.mjs> [chromium] [playwright] [xvfb]
#
# NODE (or node on PATH) and CHROMIUM_PATH (default /usr/bin/chromium) may override the tools.
set -uo pipefail

test_file="$1"
shift
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
name="$(basename "$test_file")"

fail() {
    echo "$name: cannot run: $1" >&2
    exit 1
}

node_bin="${NODE:-$(command -v node || true)}"
[ -n "$node_bin" ] && [ -x "$node_bin" ] ||
    fail "node was not found (scripts/setup.sh installs Debian's nodejs and npm)"

for need in "$@"; do
    case "$need" in
    chromium)
        chromium="${CHROMIUM_PATH:-/usr/bin/chromium}"
        [ -x "$chromium" ] || fail "chromium was not found at $chromium (scripts/setup.sh installs Debian's chromium)"
        ;;
    playwright)
        [ -f "$here/node_modules/playwright-core/package.json" ] ||
            fail "playwright-core is not installed in $here (scripts/setup.sh runs npm ci there)"
        ;;
    xvfb)
        command -v Xvfb >/dev/null 2>&1 || fail "Xvfb was not found (scripts/setup.sh installs xvfb)"
        ;;
    *)
        fail "unknown requirement '$need'"
        ;;
    esac
done

exec "$node_bin" --test "$test_file"
