// Offline stems: the current scene rendered from a snapshot of the live state into a 48 kHz,
// 24-bit stereo WAV file that loops without a seam. The render runs on the calling thread on
// its own copies of the layers and its own master chain; the live engine only gives up its
// lock for the copy of settings and sound references.

#include "ambience/plugin/DezeZevirAudioProcessor.h"

#include "ambience/engine/LayerVoice.h"
#include "ambience/plugin/LayerParameterSlots.h"
#include "ambience/plugin/ZevirLayerDefaults.h"
#include "suite/audio/WavFileWriter.h"

#include <cmath>

using namespace deze::ambience;

namespace
{
constexpr double stemRate = 48000.0;
constexpr int stemTail = 72000;    // 1.5 s rendered past the loop end and faded into its start
constexpr int stemPreRoll = 16800; // 0.35 s rendered at negative beats and discarded
constexpr float loopClamp = 0.98f;

// Engines of the render's layer i are seeded as layer number i + 10 and its units as layer
// index i + 9, so they never share a sequence with a live layer and the same state always
// renders the same file.
constexpr int stemSeedIndexOffset = 9;

int stemDurationSeconds (int requested)
{
    return requested == 8 || requested == 16 || requested == 30 ? requested : 16;
}

// The settings of a render layer that follow host parameters: read without a lock, as block
// processing reads them. The effect records' parameters are read with the records, under the
// engine lock (readLayerFxRecords).
void copyMirroredSettings (const LayerParameterValues& table, const ZevirLayer& live, ZevirRenderLayer& layer)
{
    auto param = [&table] (LayerParameterSlot slot, float fallback) { return layerParameter (table, slot, fallback); };
    layer.gain = param (slotGain, layer.gain);
    layer.cutoff = param (slotCutoff, layer.cutoff);
    layer.pan = param (slotPan, live.pan);
    layer.pitchSemitones = param (slotPitch, live.pitchSemitones);
    layer.fineCents = param (slotFine, live.fineCents);
    layer.grainPosition = param (slotGrainPos, live.grainPosition);
    layer.grainSpray = param (slotGrainSpray, live.grainSpray);
    layer.grainSizeMs = param (slotGrainSize, live.grainSizeMs);
    layer.grainDensity = param (slotGrainDensity, live.grainDensity);
    layer.grainShimmer = param (slotGrainShimmer, live.grainShimmer);
    layer.grainReverseProb = param (slotGrainReverse, live.grainReverseProb);
    layer.scatterMinSec = param (slotScatterMin, live.scatterMinSec);
    layer.scatterMaxSec = param (slotScatterMax, live.scatterMaxSec);
    layer.scatterPitchSt = param (slotScatterPitch, live.scatterPitchSt);
    layer.scatterPanWidth = param (slotScatterPan, live.scatterPanWidth);
    layer.resonatorQ = juce::jlimit (1.2f, 12.0f, param (slotResoQ, live.resonatorQ));
    layer.resonatorMix = param (slotResoMix, live.resonatorMix);
    layer.waveDepth = param (slotResoWave, live.waveDepth);
    layer.waveRateHz = param (slotResoRate, live.waveRateHz);
    layer.characterAmt = param (slotResoChar, live.characterAmt);
    const float division = param (slotResoSyncDiv, (float) live.waveSyncDiv);
    layer.waveSyncDiv = std::isfinite (division) ? juce::jlimit (0, 9, (int) std::lround (division)) : 0;
}

// The settings only the page sets, the sound and the level and order arrays: copied under
// the engine lock. Copies values and one sound reference; never allocates.
void copyLayerUnderLock (const ZevirLayer& live, ZevirRenderLayer& layer) noexcept
{
    layer.isLoaded = live.isLoaded;
    layer.sampleBuffer = live.sampleBuffer;
    layer.sourceSampleRate = live.sourceSampleRate;
    layer.loudestSample = live.loudestSample;
    layer.loudnessGain = live.loudnessGain;
    layer.trimStart = live.trimStart;
    layer.trimEnd = live.trimEnd;
    layer.reverse = live.reverse;
    layer.midiPitchTrack = live.midiPitchTrack;
    layer.engineMode = live.engineMode;
    layer.barSyncMode = live.barSyncMode;
    layer.chordPreset = live.chordPreset;
    layer.grainFreeze = live.grainFreeze;
    layer.filterEnabled = live.filterEnabled;
    layer.slope24dB = live.slope24dB;
    layer.ringModEnabled = live.ringModEnabled;
    layer.downsampleEnabled = live.downsampleEnabled;
    layer.waveSyncEnabled = live.waveSyncEnabled;
    layer.hpfHz = live.hpfHz;
    layer.lpfHz = live.lpfHz;
    layer.spectralDrift = live.spectralDrift;
    layer.scaleMode = live.scaleMode;
    layer.scaleRoot = live.scaleRoot;
    layer.resonatorLevels = live.resonatorLevels;
}
} // namespace

/** The state of one stem render: the master values and orbit of the snapshot, the four render
    layers with their included flags, and the render's own master chain. Owned by the
    rendering thread for the length of one call. */
struct DezeZevirAudioProcessor::StemRenderContext
{
    float morphX = 0.5f, morphY = 0.5f, motionSpeed = 1.0f, masterFilterTilt = 0.0f;
    float shimmerMix = 0.0f, tapeAge = 0.0f, stereoWidth = 1.0f, masterVolume = 1.0f;
    bool morphMacroCoupling = false;
    int orbitShape = 0;
    double orbitBeats = 32.0;
    double bpm = 120.0;
    int midiPitchOffset = 0;
    int reverbMode = 1;
    std::vector<OrbitPoint> customOrbitPath;

    std::array<ZevirRenderLayer, numLayers> layers;
    std::array<bool, numLayers> included{};
    // What each layer's voice renders with: fixed for the whole render except the tilt.
    std::array<LayerVoiceValues, numLayers> voiceValues{};
    std::array<LayerFxRecords, numLayers> fxRecords{};
    std::array<LayerPan, numLayers> pans{};
    ZevirMasterChain masterChain;
};

bool DezeZevirAudioProcessor::takeStemSnapshot (StemRenderContext& context)
{
    const auto& global = parameterValues.global;
    auto value = [] (const std::atomic<float>* v, float fallback) { return v != nullptr ? v->load() : fallback; };
    context.morphX = value (global[0], context.morphX);
    context.morphY = value (global[1], context.morphY);
    context.motionSpeed = value (global[2], context.motionSpeed);
    context.masterFilterTilt = value (global[3], context.masterFilterTilt);
    context.shimmerMix = value (global[5], context.shimmerMix);
    context.tapeAge = value (global[6], context.tapeAge);
    context.stereoWidth = value (global[7], context.stereoWidth);
    context.masterVolume = value (global[8], context.masterVolume);
    context.morphMacroCoupling = morphMacroCoupling;
    context.orbitShape = orbitShape;
    context.orbitBeats = std::max (1.0, orbitBars.load() * 4.0);
    context.bpm = juce::jlimit (30.0, 300.0, bpm.load());
    context.midiPitchOffset = activeMidiNote.load() - 60;
    context.reverbMode = reverbMode;

    for (int i = 0; i < numLayers; ++i)
        copyMirroredSettings (parameterValues.layers[(size_t) i], layers[(size_t) i], context.layers[(size_t) i]);

    // The path is copied into room reserved beforehand, so nothing is allocated under the
    // lock; a path that grew meanwhile is measured again.
    for (;;)
    {
        size_t pathSize = 0;
        {
            const juce::SpinLock::ScopedLockType lock (engineLock);
            pathSize = customOrbitPath.size();
            if (pathSize <= context.customOrbitPath.capacity())
            {
                bool anySolo = false;
                for (const auto& layer : layers)
                    anySolo = anySolo || layer.solo;
                for (int i = 0; i < numLayers; ++i)
                {
                    const auto& live = layers[(size_t) i];
                    context.included[(size_t) i] = live.isLoaded && !live.mute && (!anySolo || live.solo);
                    if (context.included[(size_t) i])
                    {
                        copyLayerUnderLock (live, context.layers[(size_t) i]);
                        readLayerFxRecords (live, parameterValues.layers[(size_t) i], context.fxRecords[(size_t) i]);
                    }
                }
                context.customOrbitPath.assign (customOrbitPath.begin(), customOrbitPath.end());
                break;
            }
        }
        context.customOrbitPath.reserve (pathSize);
    }

    for (const bool included : context.included)
        if (included)
            return true;
    return false;
}

void DezeZevirAudioProcessor::prepareStemRender (StemRenderContext& context)
{
    context.masterChain.prepare (stemRate);
    for (int i = 0; i < numLayers; ++i)
    {
        auto& layer = context.layers[(size_t) i];
        const float transpose = layer.midiPitchTrack ? (float) context.midiPitchOffset : 0.0f;

        auto& values = context.voiceValues[(size_t) i];
        values.engineMode = layer.engineMode;
        values.pitchSemitones = layer.fineCents * 0.01 + layer.pitchSemitones + transpose;
        values.trimStart = layer.trimStart;
        values.trimEnd = layer.trimEnd;
        values.reverse = layer.reverse;
        values.grainPosition = layer.grainPosition;
        values.grainSpray = layer.grainSpray;
        values.grainSizeMs = layer.grainSizeMs;
        values.grainDensity = layer.grainDensity;
        values.grainShimmer = layer.grainShimmer;
        values.grainReverseProb = layer.grainReverseProb;
        values.grainFreeze = layer.grainFreeze;
        values.loudestSample = layer.loudestSample;
        values.barSyncMode = layer.barSyncMode;
        values.scatterMinSec = layer.scatterMinSec;
        values.scatterMaxSec = layer.scatterMaxSec;
        values.scatterPitchSt = layer.scatterPitchSt;
        values.scatterPanWidth = layer.scatterPanWidth;
        values.filterEnabled = layer.filterEnabled;
        values.resonatorLevels = layer.resonatorLevels.data();
        values.resonatorQ = layer.resonatorQ;
        values.resonatorMix = layer.resonatorMix;
        values.waveDepth = layer.waveDepth;
        values.waveRateHz = layer.waveRateHz;
        if (layer.waveSyncEnabled)
            values.waveRateHz =
                (float) juce::jlimit (0.008, 24.0, context.bpm / 60.0 / syncDivisionBeats (layer.waveSyncDiv));
        values.characterAmt = layer.characterAmt;
        values.scaleMode = layer.scaleMode;
        values.scaleRoot = layer.scaleRoot;
        values.ringModEnabled = layer.ringModEnabled;
        values.downsampleEnabled = layer.downsampleEnabled;
        values.hpfHz = layer.hpfHz;
        values.lpfHz = layer.lpfHz;
        values.cutoff = layer.cutoff;
        values.transpose = transpose;

        const auto& fx = context.fxRecords[(size_t) i];
        layer.fractureParams = fx.fracture;
        layer.corrodeParams = fx.corrode;
        layer.vortexParams = fx.vortex;
        layer.gravityParams = fx.gravity;
        layer.voidParams = fx.voidParams;
        layer.fxOrder = fx.order;

        context.pans[(size_t) i].set (layer.pan);
        layer.player.position = 0.0;
        layer.player.playhead = 0.1f;
        resetLayerEngines (layer, i + stemSeedIndexOffset);
        prepareLayerUnits (layer, i + stemSeedIndexOffset, stemRate);
    }
}

void DezeZevirAudioProcessor::renderStemSample (StemRenderContext& context, double beat, float& left, float& right)
{
    float x = 0.0f, y = 0.0f;
    orbitPosition (context.orbitShape, beat / context.orbitBeats * context.motionSpeed, context.morphX, context.morphY,
                   context.customOrbitPath, x, y);
    float weights[numLayers];
    morphWeights (x, y, weights);
    float tilt = context.masterFilterTilt;
    if (context.morphMacroCoupling)
        tilt = juce::jlimit (-1.0f, 1.0f, (x - 0.5f) * 0.25f + context.masterFilterTilt);

    float sumLeft = 0.0f, sumRight = 0.0f;
    for (int i = 0; i < numLayers; ++i)
    {
        if (!context.included[(size_t) i])
            continue;
        auto& layer = context.layers[(size_t) i];
        auto& values = context.voiceValues[(size_t) i];
        values.tilt = tilt;
        float l = 0.0f, r = 0.0f;
        renderLayerVoice (voiceUnitsOf (layer), *layer.sampleBuffer, layer.sourceSampleRate, stemRate, values,
                          context.fxRecords[(size_t) i], beat, context.bpm, l, r);

        // No per-layer soft limit and no layer buses in a stem: the master chain sees the sum.
        context.pans[(size_t) i].apply (layer.gain * layer.loudnessGain * weights[i], l, r);
        sumLeft += l;
        sumRight += r;
    }

    context.masterChain.process (sumLeft, sumRight, context.tapeAge, context.shimmerMix, context.stereoWidth,
                                 context.masterVolume, context.reverbMode);
    left = sumLeft;
    right = sumRight;
}

namespace
{
// The render of a prepared snapshot: the pre-roll discarded, then the loop and its tail.
// `keepGoing` hears of the progress every 4800 frames and may stop the render (false).
bool renderPrepared (DezeZevirAudioProcessor::StemRenderContext& context, int frames,
                     juce::AudioBuffer<float>& rendered, const std::function<bool (double)>& keepGoing,
                     void (*sample) (DezeZevirAudioProcessor::StemRenderContext&, double, float&, float&));
} // namespace

std::shared_ptr<DezeZevirAudioProcessor::StemRenderContext> DezeZevirAudioProcessor::takeStemRenderSnapshot()
{
    auto context = std::make_shared<StemRenderContext>();
    if (!takeStemSnapshot (*context))
        return {};
    return context;
}

bool DezeZevirAudioProcessor::renderStemAudio (int durationSec, juce::AudioBuffer<float>& rendered)
{
    const auto context = takeStemRenderSnapshot();
    if (context == nullptr)
        return false;
    prepareStemRender (*context);
    return renderPrepared (*context, (int) std::lround (stemDurationSeconds (durationSec) * stemRate), rendered, {},
                           &DezeZevirAudioProcessor::renderStemSample);
}

namespace
{
bool renderPrepared (DezeZevirAudioProcessor::StemRenderContext& context, int frames,
                     juce::AudioBuffer<float>& rendered, const std::function<bool (double)>& keepGoing,
                     void (*sample) (DezeZevirAudioProcessor::StemRenderContext&, double, float&, float&))
{
    juce::AudioBuffer<float> buffer (2, frames + stemTail);

    // Tails decaying towards zero are flushed as block processing flushes them: subnormal
    // arithmetic would slow the render and make it differ from the live sound.
    const juce::ScopedNoDenormals noDenormals;
    buffer.clear();

    constexpr int progressFrames = 4800;
    const int total = stemPreRoll + frames + stemTail;
    const auto goOn = [&keepGoing, total] (int done) { return !keepGoing || keepGoing ((double) done / total); };

    const double step = context.bpm / 60.0 / stemRate;
    float left = 0.0f, right = 0.0f;
    for (int j = -stemPreRoll; j < 0; ++j)
    {
        if ((j + stemPreRoll) % progressFrames == 0 && !goOn (j + stemPreRoll))
            return false;
        sample (context, j * step, left, right);
    }

    auto* outLeft = buffer.getWritePointer (0);
    auto* outRight = buffer.getWritePointer (1);
    for (int j = 0; j < frames + stemTail; ++j)
    {
        if (j % progressFrames == 0 && !goOn (stemPreRoll + j))
            return false;
        sample (context, j * step, outLeft[j], outRight[j]);
    }
    rendered = std::move (buffer);
    return true;
}

// The tail past the loop end fades out over the file's first 1.5 s while the rendered start
// fades in, with equal power; the rest of the file is the render as it is.
bool writeSeamlessLoop (juce::AudioBuffer<float>& rendered, const juce::File& target)
{
    const int frames = rendered.getNumSamples() - stemTail;
    for (int c = 0; c < 2; ++c)
    {
        auto* samples = rendered.getWritePointer (c);
        for (int k = 0; k < stemTail; ++k)
        {
            const double a = (double) k / stemTail * juce::MathConstants<double>::halfPi;
            const auto mixed = (float) (std::cos (a) * samples[frames + k] + std::sin (a) * samples[k]);
            samples[k] = juce::jlimit (-loopClamp, loopClamp, mixed);
        }
    }

    float* const channels[] = {rendered.getWritePointer (0), rendered.getWritePointer (1)};
    const juce::AudioBuffer<float> loop (channels, 2, frames);
    return deze::writeWavFileReplacing (target, loop, stemRate, 24) == deze::WavWriteResult::written;
}
} // namespace

bool DezeZevirAudioProcessor::renderStemToWav (const juce::File& target, int durationSec)
{
    juce::AudioBuffer<float> rendered;
    return renderStemAudio (durationSec, rendered) && writeSeamlessLoop (rendered, target);
}

bool DezeZevirAudioProcessor::renderStemSnapshotToWav (StemRenderContext& snapshot, const juce::File& target,
                                                       int durationSec, const std::function<bool (double)>& keepGoing)
{
    prepareStemRender (snapshot);
    juce::AudioBuffer<float> rendered;
    return renderPrepared (snapshot, (int) std::lround (stemDurationSeconds (durationSec) * stemRate), rendered,
                           keepGoing, &DezeZevirAudioProcessor::renderStemSample) &&
           writeSeamlessLoop (rendered, target);
}
