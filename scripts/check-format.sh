#!/usr/bin/env bash
# Fails when a C++ source of ours differs from what .clang-format makes of it.
# Fix with: git ls-files '*.cpp' '*.h' | xargs clang-format -i
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
command -v clang-format >/dev/null || { echo "check-format: clang-format is not installed"; exit 1; }
# One clang-format per file, several at once: the sources are many and the check is per file.
bad="$(git ls-files '*.cpp' '*.h' | xargs -P "$(nproc)" -n 16 sh -c \
    'for f; do clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || echo "not formatted: $f"; done' _)"
if [ -n "$bad" ]; then
    echo "$bad"
    exit 1
fi
echo "check-format: all sources formatted"
