#!/usr/bin/env bash
# Opens and closes the web view many times on a private Xvfb while host-like threads work
# (each open must show its page), then closes a web view whose browser process was killed.
# The test suite runs the same test with 12 opens.
#
#   scripts/webview-soak.sh [opens]     default 50; BUILD_DIR=... overrides the build folder
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$here/build}"
opens="${1:-50}"

cmake --build "$build_dir" --target platform_tests platform_tests_web_view_host
cd "$build_dir/tests"
# Its own session, so that nothing it starts outlives it.
DEZE_WEBVIEW_OPENS="$opens" setsid ./platform_tests --gtest_filter='WebViewXvfb.*'
