#!/usr/bin/env bash
# Runs the whole test suite over an existing build (scripts/setup.sh makes it).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$here/build}"
jobs="${JOBS:-$(nproc)}"
cmake --build "$build_dir" -j "$jobs"
cd "$build_dir"
# A test that fails is run once more before the suite counts it failed: a window test under
# Xvfb may still miss a deadline when the whole suite loads every core; a real fault fails
# both runs.
ctest --output-on-failure -j "$jobs" --timeout 900 --repeat until-pass:2
