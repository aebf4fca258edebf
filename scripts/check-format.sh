#!/usr/bin/env bash
# Fails when a C++ source of ours differs from what .clang-format makes of it.
# Fix with: git ls-files '*.cpp' '*.h' | xargs clang-format -i
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
command -v clang-format >/dev/null || { echo "check-format: clang-format is not installed"; exit 1; }
# Many files per clang-format: starting it costs far more than checking a file, so one process
# a file took minutes of CPU where batches take seconds. Each unformatted file is named by the
# "file:line:col: error:" lines clang-format writes for it; a batch that fails without one
# (clang-format itself failing) is reported whole.
report="$(git ls-files -z '*.cpp' '*.h' | xargs -0 -P "$(nproc)" -n 64 sh -c \
    'out="$(clang-format --dry-run -Werror "$@" 2>&1 >/dev/null)" && exit 0
     named="$(printf "%s\n" "$out" | sed -n "s/^\(.*\):[0-9]*:[0-9]*: error: .*/not formatted: \1/p" | sort -u)"
     if [ -n "$named" ]; then printf "%s\n" "$named"; else echo "clang-format failed on: $*"; printf "%s\n" "$out"; fi' _ || true)"
if [ -n "$report" ]; then
    echo "$report"
    exit 1
fi
echo "check-format: all sources formatted"
