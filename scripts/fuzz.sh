#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz and runs them one after the other.
#   scripts/fuzz.sh [seconds] [targets...]   (default 60 seconds each; targets: state sound zevir drums sampler)
#   FUZZ_RUNS=N          each target stops after N inputs as well (seconds 0: no time limit)
#   FUZZ_BUILD_DIR=...   the build folder (default build-fuzz); JOBS=... its parallelism
#   FUZZ_JUCE_ARCHIVE=.../libdeze_juce.a   link the JUCE of a regular build of this checkout
#                        instead of compiling an instrumented one (no coverage or
#                        AddressSanitizer inside JUCE then; the test suite's short runs do this)
# The four state targets check that the output rendered after each restore is finite. The
# test suite builds every target and runs each for a few seconds (ctest entry fuzz_targets).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${FUZZ_BUILD_DIR:-$here/build-fuzz}"
seconds="${1:-60}"
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(state sound zevir drums sampler)
limits=(-max_total_time="$seconds")
[ -z "${FUZZ_RUNS:-}" ] || limits+=(-runs="$FUZZ_RUNS")
# Nothing a target runs may reach an X server it did not start (JUCE falls back to ":0.0").
export DISPLAY=none
# Each target's -timeout is a bound for a hang, not a speed check: an input that takes a few
# seconds under AddressSanitizer can stall for ten on a loaded machine (the reverb's
# preparation of its response, the allocator returning memory to the system).

# The fuzz build shares the compiler cache with the main build's other folders and clones.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-time_macros}" CCACHE_BASEDIR="${CCACHE_BASEDIR:-$here}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"

command -v clang++ >/dev/null || { echo "fuzz.sh: clang++ is not installed (apt-get install clang libclang-rt-dev)"; exit 2; }

CC=clang CXX=clang++ cmake -S "$here" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DDEZE_FUZZ=ON -DDEZE_BUILD_TESTS=OFF -DDEZE_BUILD_BENCHMARKS=OFF \
    -DDEZE_FUZZ_JUCE_ARCHIVE="${FUZZ_JUCE_ARCHIVE:-}"
# Only the programs of the targets asked for are built.
programs=()
for target in "${targets[@]}"; do
    case "$target" in
    state) programs+=(fuzz_loops_state) ;;
    sound) programs+=(fuzz_sound_decoder) ;;
    zevir) programs+=(fuzz_zevir_state) ;;
    drums) programs+=(fuzz_drums_state) ;;
    sampler) programs+=(fuzz_sampler_state) ;;
    esac
done
[ ${#programs[@]} -eq 0 ] || cmake --build "$build_dir" --target "${programs[@]}" -j "${JOBS:-$(nproc)}"

for target in "${targets[@]}"; do
    case "$target" in
    state)
        # Seeds: an empty state, a version 2 page state, a version 3 blob with a parameter tree and
        # one with non-finite values.
        corpus="$build_dir/fuzz-corpus/loops_state"
        mkdir -p "$corpus"
        printf '\x03\x00\x00\x00\x00\x00' > "$corpus/empty"
        printf '\x02\x00\x00\x00{"instanceSeed": 7, "arrangerTracks": [{"volume": 0.5, "hpfHz": 300}]}\x00' > "$corpus/page"
        printf '\x03\x00\x00\x00{}\x00<?xml version="1.0" encoding="UTF-8"?>\r\n<DezeLoopsParams><PARAM id="lane1Hpf" value="500"/></DezeLoopsParams>\x00' > "$corpus/tree"
        printf '\x03\x00\x00\x00{"masterGain": "nan", "arrangerTracks": [{"volume": 1e39, "pan": "-inf"}]}\x00<DezeLoopsParams><PARAM id="lane1Hpf" value="nan"/></DezeLoopsParams>\x00' > "$corpus/nonfinite"
        # A text that ends inside a number (JUCE's parser read past such a text's end).
        printf '\x02\x00\x00\x00{"instanceSeed": -' > "$corpus/cut-number"
        "$build_dir/tools/fuzz_loops_state" "${limits[@]}" -max_len=65536 -timeout=60 "$corpus"
        ;;
    sound)
        # Seeds: a short tone in every format the decoder reads, made by sox (lame for the
        # MP3, so it carries an encoder-delay header).
        command -v sox >/dev/null || { echo "fuzz.sh: sox is not installed"; exit 2; }
        corpus="$build_dir/fuzz-corpus/sound_decoder"
        mkdir -p "$corpus"
        sox -n -r 22050 -c 1 -b 16 "$corpus/tone.wav" synth 0.05 sine 440
        sox -n -r 22050 -c 2 -b 24 "$corpus/tone.aiff" synth 0.05 sine 440
        sox -n -r 22050 -c 1 -b 16 "$corpus/tone.flac" synth 0.05 sine 440
        sox -n -r 22050 -c 1 "$corpus/tone.ogg" synth 0.2 sine 440
        if command -v lame >/dev/null; then
            sox -n -r 22050 -c 1 -b 16 "$build_dir/fuzz-tone.wav" synth 0.3 sine 440
            lame --quiet -b 32 "$build_dir/fuzz-tone.wav" "$corpus/tone.mp3"
        fi
        # A compressed input may decode up to 2^20 frames of silence: allow it more time than a state.
        "$build_dir/tools/fuzz_sound_decoder" "${limits[@]}" -max_len=65536 -timeout=120 "$corpus"
        ;;
    zevir)
        # Seeds: master settings with an orbit path and the page's text; two layers with
        # settings, effect blocks and reload fields (a missing file, no address); a text that
        # ends inside a number; the dictionary names the document's keys.
        corpus="$build_dir/fuzz-corpus/zevir_state"
        mkdir -p "$corpus"
        printf '{"name": "Seed", "mood": "calm", "morphX": 0.3, "reverbMode": 2, "orbitShape": 6, "customOrbitPath": [{"x": 0.1, "y": 0.9}, {"x": 0.7, "y": 0.2}], "savedEditorStateJson": "{}", "scenePlaying": true}\x00' > "$corpus/master"
        printf '{"layers": [{"index": 1, "isLoaded": true, "soundId": "0", "localWavPath": "/nonexistent/x.wav", "gain": 0.5, "engineMode": 1, "resonatorLevels": [0.5, 2, -1], "filterBands": [{"freqHz": 900, "q": 3}], "fxOrder": [5, 4, 3, 2, 1, 0], "fracture": {"enabled": true, "mode": 2, "rate": 0.4}, "void": {"freeze": true, "time": 0.9}}, {"index": 7}, [], {"role": "pad", "chordPreset": 3}]}\x00' > "$corpus/layers"
        printf '{"name": "Cut", "morphX": -' > "$corpus/cut-number"
        "$build_dir/tools/fuzz_zevir_state" "${limits[@]}" -max_len=65536 -timeout=60 \
            -dict="$here/tools/fuzz/zevir_state.dict" "$corpus"
        ;;
    drums)
        # Seeds: the state of a fresh kit's shape, and a kit with a loaded lane naming a missing
        # file, steps with every short key and locks, and a page state that is an object; a
        # text that ends inside a number.
        corpus="$build_dir/fuzz-corpus/drums_state"
        mkdir -p "$corpus"
        printf '{"engineKit": {"format": "DezeDrumsPreset", "version": "2.3.3", "bpm": 120.0, "lanes": [{"index": 0, "isLoaded": false, "steps": []}]}, "uiState": ""}' > "$corpus/fresh"
        printf '{"engineKit": {"bpm": 90, "patternBars": 2, "punchMix": 0.5, "lanes": [{"index": 3, "isLoaded": true, "localWavPath": "/nonexistent/x.wav", "outputBus": 4, "sampleStart": 0.5, "steps": [{"i": 1, "a": true, "v": 0.5, "r": 9, "p": 0.5, "o": -3, "n": 0.2, "pLocks": {"decay": 2, "pan": -1}}, {"index": 63, "active": true}]}, {"pitchSemitones": 30}]}, "uiState": {"tab": 1}}' > "$corpus/kit"
        printf '{"engineKit": {"bpm": 90, "lanes": [{"index": 3, "pan": - ' > "$corpus/cut-number"
        "$build_dir/tools/fuzz_drums_state" "${limits[@]}" -max_len=65536 -timeout=60 \
            -dict="$here/tools/fuzz/drums_state.dict" "$corpus"
        ;;
    sampler)
        # Seeds: a preset with synth settings and the page's text; two layers with settings,
        # loop points and reload fields (an id with a title and an address, a missing local
        # file, a root override) and non-finite values; a text that ends inside a number; the
        # dictionary names the keys.
        corpus="$build_dir/fuzz-corpus/sampler_state"
        mkdir -p "$corpus"
        printf '{"format": "DezeSamplerPreset", "version": "2.2.1", "name": "Seed", "category": "keys", "bpm": 100, "synth": {"abMix": 0.3, "arpEnabled": true, "arpMode": 2, "delayMix": 0.4, "reverbMode": 3, "masterVolume": 0.7}, "editorUiState": "{\"tab\": 2}"}\x00' > "$corpus/preset"
        printf '{"layers": [{"layerIndex": 0, "isLoaded": true, "soundId": "812", "title": "Warm Keys C3", "audioUrl": "https://media.dezeaudio.com/_media/sounds/812.mp3", "manualRootOverride": true, "rootMidiNote": 50, "loopStartNorm": 0.5, "loopEndNorm": 0.2, "loopXfadeNorm": 0.9, "gain": 0.5, "loopMode": 1}, {"isLoaded": true, "soundId": " -3", "localWavPath": "/nonexistent/x.wav", "sampleStart": "nan", "loopEndNorm": 1e39, "filterMode": 3}, [], {"pan": -1}], "synth": {"glideTimeMs": "inf", "unisonVoices": 7}}\x00' > "$corpus/layers"
        printf '{"layers": [{"layerIndex": 0, "gain": -' > "$corpus/cut-number"
        "$build_dir/tools/fuzz_sampler_state" "${limits[@]}" -max_len=65536 -timeout=60 \
            -dict="$here/tools/fuzz/sampler_state.dict" "$corpus"
        ;;
    *)
        echo "fuzz.sh: unknown target $target (state, sound, zevir, drums, sampler)"; exit 2
        ;;
    esac
done
