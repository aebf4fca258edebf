/*
 * Renders a drum pattern offline into a stereo loop, in two passes over one set of buffers. The
 * first walks the loop in blocks, queues the active steps near each block as hits per lane, then
 * lets the playing lanes mix their voices into the dry mix and the two sends. The second turns the
 * sends into reverb and delay, adds them to the dry mix and overwrites it with the finished
 * signal, so it must follow the first and run once per render. Both passes need the same timing,
 * whose frame count sizes the buffers.
 */
#include "drums/engine/LoopRender.h"

#include "drums/engine/DrumBusUnits.h"
#include "drums/engine/StepSequencer.h"
#include "suite/dsp/SuiteReverb.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace deze::drums
{
namespace
{
/** Reverb output samples that are not finite or below 1e-18 become 0. */
inline float cleanReturn (float value) noexcept
{
    // Zeroing tiny values as well as NaN and infinity keeps denormals and broken samples out of
    // the units that follow, whose state could otherwise hold on to them.
    return (std::isfinite (value) && std::abs (value) >= 1.0e-18f) ? value : 0.0f;
}
} // namespace

LoopRenderTiming LoopRenderTiming::clamped (double hostRate, double tempo, int patternBars, float swing) noexcept
{
    LoopRenderTiming timing;
    // A NaN rate fails the comparison and so also falls back to 44100.
    timing.rate = hostRate > 8000.0 ? hostRate : 44100.0;
    // The finite check has to come before the clamp, because std::clamp passes a NaN straight
    // through.
    timing.bpm = std::clamp (std::isfinite (tempo) ? tempo : 120.0, 40.0, 260.0);
    timing.bars = std::clamp (patternBars, 1, 4);
    timing.globalSwing = std::clamp (std::isfinite (swing) ? swing : 0.0f, 0.0f, 0.75f);
    return timing;
}

int LoopRenderTiming::frames() const noexcept
{
    // At 120 BPM and 44100 Hz a beat is 22050 samples, so one bar gives 88200 frames.
    return std::max (512, (int) std::lround (samplesPerBeat() * 4.0 * bars));
}

LoopRenderBuffers::LoopRenderBuffers (int frames)
    : dry (2, frames)
{
    // The voices add to these lists instead of overwriting them, and AudioBuffer does not zero its
    // memory when constructed, so everything must start at silence.
    dry.clear();
    for (auto* list : {&reverbSend, &delaySend})
        for (auto& channel : *list)
            channel.assign ((size_t) frames, 0.0f);
}

// Each field is read on its own, so a writer running at the same time can leave the copy with a
// mix of old and new settings. The loaded flag is copied but the sound is not, so the caller has
// to give `to` its sound separately. A setting added to the lane must be added here too, or the
// render will ignore it.
void copyLaneSettings (const DrumLane& from, DrumLane& to) noexcept
{
    to.duration = from.duration;
    to.sampleRate = from.sampleRate;
    to.isLoaded = from.isLoaded;
    to.isExternalWav = from.isExternalWav;
    to.locked = from.locked;
    to.triggerMidiNote = from.triggerMidiNote;
    to.rootMidiNote = from.rootMidiNote;
    to.pitchSemitones = from.pitchSemitones;
    to.fineCents = from.fineCents;
    to.volume = from.volume;
    to.pan = from.pan;
    to.mute = from.mute;
    to.solo = from.solo;
    to.outputBus = from.outputBus;
    to.loudnessLufs = from.loudnessLufs;
    to.loudnessGain = from.loudnessGain;
    to.sampleStart = from.sampleStart;
    to.sampleEnd = from.sampleEnd;
    to.reverse = from.reverse;
    to.attackMs = from.attackMs;
    to.holdMs = from.holdMs;
    to.decayMs = from.decayMs;
    to.filterEnabled = from.filterEnabled;
    to.filterMode = from.filterMode;
    to.filterCutoffHz = from.filterCutoffHz;
    to.filterResonance = from.filterResonance;
    to.driveMode = from.driveMode;
    to.driveAmount = from.driveAmount;
    to.driveMix = from.driveMix;
    to.modTarget = from.modTarget;
    to.modShape = from.modShape;
    to.modRateHz = from.modRateHz;
    to.modDepth = from.modDepth;
    to.reverbSend = from.reverbSend;
    to.delaySend = from.delaySend;
    to.stepCount = from.stepCount;
    to.laneSwing = from.laneSwing;
    to.steps = from.steps;
    to.nextVoice = from.nextVoice;
    to.triggerCount = from.triggerCount;
    to.lastVelocity = from.lastVelocity;
}

std::array<bool, numLanes> loopPlayingLanes (const std::array<DrumLane, numLanes>& lanes) noexcept
{
    // Only loaded lanes count here, so a solo left on an empty lane does not silence the rest.
    bool anySolo = false;
    for (const auto& lane : lanes)
        anySolo = anySolo || (lane.isLoaded.load() && lane.solo.load());
    std::array<bool, numLanes> playing{};
    for (int i = 0; i < numLanes; ++i)
    {
        const auto& lane = lanes[(size_t) i];
        // Mute wins over solo: a lane with both set stays silent, yet its solo still shuts out the
        // lanes that are not soloed.
        playing[(size_t) i] = lane.isLoaded.load() && !lane.mute.load() && (!anySolo || lane.solo.load());
    }
    return playing;
}

void renderLoopLanes (std::array<DrumLane, numLanes>& lanes, const std::array<LanePadValues, numLanes>& pads,
                      const LoopRenderTiming& timing, LoopRenderBuffers& buffers,
                      std::array<int, numLanes>* hitsPerLane)
{
    const int total = buffers.dry.getNumSamples();
    const double perBeat = timing.samplesPerBeat();
    const int steps = stepsPerBar * timing.bars;
    // Decided once for the whole render, so a mute or solo changed midway has no effect.
    const auto playing = loopPlayingLanes (lanes);
    // Each queue holds 1088 hits of 16 bytes, about 17 KB per lane, which is too much to put on
    // the stack for all lanes. The queues are reused from block to block, relying on
    // renderLaneWithHits to empty them.
    auto queues = std::make_unique<std::array<LaneHitQueue, numLanes>>();

    for (int o = 0; o < total; o += loopRenderBlockFrames)
    {
        const int n = std::min (loopRenderBlockFrames, total - o);
        // One block's end and the next block's start come from the same division, so they are
        // bit-identical and no gap or overlap opens between windows.
        const double blockStart = o / perBeat;
        const double blockEnd = (o + n) / perBeat;

        // A hit lies within a step of its grid position (swing, nudge and ratchets move it by
        // less than 0.5 beat), so only the steps near the block can fall in it.
        const int firstStep = std::max (0, (int) std::floor (4.0 * blockStart) - 2);
        const int lastStep = std::min (steps - 1, (int) std::ceil (4.0 * blockEnd) + 1);
        for (int j = firstStep; j <= lastStep; ++j)
            for (int laneIndex = 0; laneIndex < numLanes; ++laneIndex)
            {
                if (!playing[(size_t) laneIndex])
                    continue;
                const auto& lane = lanes[(size_t) laneIndex];
                // Maps the loop's running step to the lane's own step slot; shorter lanes repeat
                // their slots.
                const int k = laneStepIndex (j, lane.stepCount.load(), timing.bars);
                const auto& step = lane.steps[(size_t) k];
                if (!step.active.load())
                    continue;

                const float laneSwing = lane.laneSwing.load();
                // A negative lane swing means the lane follows the global swing.
                const double w =
                    laneSwing >= 0.0f ? std::min (laneSwing, (float) laneSwingSetting.maximum) : timing.globalSwing;
                // Position in beats, four steps to a beat. Step 3 with swing 0.5 and no nudge
                // lands at 0.75 + 0.165 x 0.5 = 0.8325.
                const double base = 0.25 * j + ((j % 2) != 0 ? 0.165 * w : 0.0) + 0.25 * step.nudge.load();
                const int hits = std::clamp ((int) step.ratchet.load(), 1, 4);
                const float velocity = step.velocity.load();
                for (int h = 0; h < hits; ++h)
                {
                    const double time = base + h * 0.25 / hits;
                    // The window is half-open, so a hit exactly on a block boundary belongs to the
                    // later block alone. Hits nudged before beat 0 match no block and are dropped.
                    if (!(time >= blockStart && time < blockEnd))
                        continue;
                    LaneHit hit;
                    // At 22050 samples per beat, a hit at beat 0.5 is frame 11025, which is offset
                    // 17 in the block starting at 11008. A hit less than half a frame before the
                    // block's end would round to n, hence the upper limit of n - 1.
                    hit.offset = (int) std::clamp (std::round (perBeat * (time - blockStart)), 0.0, (double) (n - 1));
                    // Ratchets rise towards the step's velocity: four hits at velocity 1 play at
                    // 0.835, 0.89, 0.945 and 1. A single hit keeps its velocity unclamped.
                    hit.velocity = hits == 1 ? velocity
                                             : std::clamp (((float) (h + 1) / (float) hits * 0.22f + 0.78f) * velocity,
                                                           0.1f, 1.0f);
                    hit.semitoneOffset = step.pitchOffset.load();
                    // This is the lane's slot, not the running step, so the locks come from the
                    // same step that supplied the velocity and pitch.
                    hit.step = k;
                    (*queues)[(size_t) laneIndex].add (hit);
                    // Counts are added to what the caller passes in; nothing here zeroes them
                    // first.
                    if (hitsPerLane != nullptr)
                        ++(*hitsPerLane)[(size_t) laneIndex];
                }
            }

        // The bus pointers stay null, which makes the lanes play into the main mix and write their
        // sends. The others are shifted by `o` because the lanes render from index 0.
        LaneRenderTargets targets;
        targets.mainLeft = buffers.dry.getWritePointer (0, o);
        targets.mainRight = buffers.dry.getWritePointer (1, o);
        targets.reverbLeft = buffers.reverbSend[0].data() + o;
        targets.reverbRight = buffers.reverbSend[1].data() + o;
        targets.delayLeft = buffers.delaySend[0].data() + o;
        targets.delayRight = buffers.delaySend[1].data() + o;
        for (int laneIndex = 0; laneIndex < numLanes; ++laneIndex)
            if (playing[(size_t) laneIndex])
                renderLaneWithHits (lanes[(size_t) laneIndex], pads[(size_t) laneIndex], timing.rate, n,
                                    (*queues)[(size_t) laneIndex], targets);
    }
}

void runLoopMasterChain (const MasterValues& m, const LoopRenderTiming& timing, LoopRenderBuffers& buffers)
{
    const double rate = timing.rate;
    // All units are created for this call, so no tail or envelope from an earlier render leaks in.
    auto reverb = std::make_unique<SuiteReverb>();
    reverb->prepare (rate);
    auto delay = std::make_unique<TempoDelay>();
    delay->prepare (rate);
    PunchShaper punch;
    punch.prepare (rate);
    BusEq eq;
    eq.prepare (rate);
    LofiCrusher lofi;
    lofi.prepare (std::max (rate, 8000.0));
    lofi.reset();
    GlueCompressor glue;
    glue.prepare (rate);

    float* left = buffers.dry.getWritePointer (0);
    float* right = buffers.dry.getWritePointer (1);
    const int total = buffers.dry.getNumSamples();
    for (int j = 0; j < total; ++j)
    {
        float reverbLeft = 0.0f, reverbRight = 0.0f;
        // Runs on every frame, even while the reverb is skipped, so the smoothed amount can rise
        // again and end the idle state.
        reverb->updateParameters (m.reverbMode, m.reverbReturn * 1.45f, m.reverbRoomSize, m.reverbDamping, 0.0f);
        // All three must be quiet: with the amount at zero, a tail still ringing or a crossfade
        // still running keeps the reverb processing.
        const bool reverbIdle = reverb->getSmoothedAmount() < 1.0e-5f && reverb->getTailLevel() < 1.0e-6f &&
                                reverb->getCrossfadeRemaining() == 0;
        if (!reverbIdle)
        {
            reverb->renderWet (buffers.reverbSend[0][(size_t) j], buffers.reverbSend[1][(size_t) j], reverbLeft,
                               reverbRight);
            const float amount = reverb->getSmoothedAmount();
            reverbLeft = cleanReturn (reverbLeft * amount);
            reverbRight = cleanReturn (reverbRight * amount);
        }

        const auto delayed = delay->process (buffers.delaySend[0][(size_t) j], buffers.delaySend[1][(size_t) j],
                                             m.delayDivision, m.delayFeedback, m.delayReturn, timing.bpm);

        // The returns join before the punch stage, so every later unit shapes the reverb and delay
        // along with the dry signal.
        float l = left[j] + reverbLeft + delayed.left;
        float r = right[j] + reverbRight + delayed.right;
        punch.process (l, r, m.punchAttack, m.punchSustain, m.punchMix);
        eq.process (l, r, m.eqLowDb, m.eqMidDb, m.eqHighDb, m.eqMonoSub);
        lofi.process (l, r, m.lofiEnabled, m.lofiBits, m.lofiRate, m.lofiTone, m.lofiMix);
        saturateStereo (l, r, m.satMode, m.satDrive, m.satMix);
        glue.process (l, r, m.compAmount, m.compMix);

        // Volume is applied inside tanh, so it also sets how hard the curve is driven, and the
        // output stays within -1 to 1. A value of 2 at volume 1 comes out near 0.964.
        left[j] = std::tanh (l * m.volume);
        right[j] = std::tanh (r * m.volume);
    }
}
} // namespace deze::drums
