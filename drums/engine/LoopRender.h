#pragma once

#include "drums/engine/KitModel.h"
#include "drums/engine/LaneVoices.h"
#include "drums/engine/MasterValues.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <vector>

namespace deze::drums
{
/** The offline render of the whole pattern as a loop: the lanes' voices sequenced and played
    as the live engine plays them, then a master chain of its own. Runs on the thread that
    renders (the message thread in the plug-in), over lanes it owns for the call (or holds
    the engine lock for); allocates. */

/** Rate, tempo, bars and swing of a loop render: the rate above 8000 Hz (44100 otherwise),
    the tempo clamped to 40..260 BPM, the bars to 1..4, the swing to 0..0.75. */
struct LoopRenderTiming
{
    double rate = 44100.0;
    double bpm = 120.0;
    int bars = 1;
    float globalSwing = 0.0f;

    static LoopRenderTiming clamped (double hostRate, double bpm, int patternBars, float globalSwing) noexcept;

    double samplesPerBeat() const noexcept { return 60.0 / bpm * rate; }
    /** round(samples per beat x 4 x bars), never under 512. */
    int frames() const noexcept;
};

/** The lists a loop renders into, each `frames` long: the dry stereo mix and the reverb and
    delay sends. */
struct LoopRenderBuffers
{
    explicit LoopRenderBuffers (int frames);

    juce::AudioBuffer<float> dry;
    std::array<std::vector<float>, 2> reverbSend, delaySend;
};

/** Frames rendered per sequencing block. */
constexpr int loopRenderBlockFrames = 256;

/** Copies every setting of `from` into `to` (a lane of the render's own): the scalars, the
    64 steps, the next voice and the trigger count. Sound, overview, texts and voices are not
    touched. Any thread; lock-free reads of `from`. */
void copyLaneSettings (const DrumLane& from, DrumLane& to) noexcept;

/** Lanes that play in a loop render: loaded, not muted, and soloed when any loaded lane is. */
std::array<bool, numLanes> loopPlayingLanes (const std::array<DrumLane, numLanes>& lanes) noexcept;

/** Sequences and renders the playing lanes into `buffers` in blocks of 256 frames: every
    active step of every bar (lanes shorter than 16 steps cycling within each bar), with
    swing, nudge and ratchets, each hit at its own frame; step probability is not drawn
    (every active step sounds), hits before the start or past the end never sound, ratchet
    hit k of h has velocity clamp(((k + 1) / h x 0.22 + 0.78) v, 0.1, 1). The step's pitch
    offset and locks apply. Lane buses are not used. The lanes' voices should be idle at the
    start; they are left as the render ends. `pads` are the lanes' effective pad values.
    Each lane's hits are counted into `hitsPerLane` when given. */
void renderLoopLanes (std::array<DrumLane, numLanes>& lanes, const std::array<LanePadValues, numLanes>& pads,
                      const LoopRenderTiming& timing, LoopRenderBuffers& buffers,
                      std::array<int, numLanes>* hitsPerLane = nullptr);

/** Runs a master chain of its own (reverb, delay, punch, bus EQ, lo-fi, saturation, glue
    compressor, all prepared for the timing's rate) over the rendered loop, frame by frame,
    and leaves the result in `buffers.dry`: reverb and delay from the sends, then every
    unit, then tanh (value x master output) on every frame. Tails past the end are cut. */
void runLoopMasterChain (const MasterValues& master, const LoopRenderTiming& timing, LoopRenderBuffers& buffers);
} // namespace deze::drums
