#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz and runs the state fuzzer.
#   scripts/fuzz.sh [seconds]      (default 60)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${FUZZ_BUILD_DIR:-$here/build-fuzz}"
seconds="${1:-60}"

command -v clang++ >/dev/null || { echo "fuzz.sh: clang++ is not installed (apt-get install clang libclang-rt-dev)"; exit 2; }

CC=clang CXX=clang++ cmake -S "$here" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DDEZE_FUZZ=ON -DDEZE_BUILD_TESTS=OFF -DDEZE_BUILD_BENCHMARKS=OFF
cmake --build "$build_dir" --target fuzz_loops_state -j "$(nproc)"

# Seeds: an empty state, a version 2 page state and a version 3 blob with a parameter tree.
corpus="$build_dir/fuzz-corpus/loops_state"
mkdir -p "$corpus"
printf '\x03\x00\x00\x00\x00\x00' > "$corpus/empty"
printf '\x02\x00\x00\x00{"instanceSeed": 7, "arrangerTracks": [{"volume": 0.5, "hpfHz": 300}]}\x00' > "$corpus/page"
printf '\x03\x00\x00\x00{}\x00<?xml version="1.0" encoding="UTF-8"?>\r\n<DezeLoopsParams><PARAM id="lane1Hpf" value="500"/></DezeLoopsParams>\x00' > "$corpus/tree"

"$build_dir/tools/fuzz_loops_state" -max_total_time="$seconds" -max_len=65536 -timeout=10 "$corpus"
