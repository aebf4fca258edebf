#pragma once

// Helpers shared by the scene, state and hosted-state tests of "Deze Zevir".

#include "ambience/plugin/DezeZevirAudioProcessor.h"
#include "ambience/plugin/ZevirParameters.h"
#include "suite/state/JsonFile.h"

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

namespace deze::test
{
/** Every host parameter off its default (each at its own point of its range; the freeze on),
    and every layer and master setting the scene carries changed from a fresh processor's, all
    within their ranges. Writes fields and parameters directly, as a session's edits leave
    them. The calling thread must be the only one using the processor. */
inline void applyNonDefaultSettings (DezeZevirAudioProcessor& p)
{
    using namespace deze::ambience;

    int n = 0;
    for (auto* parameter : p.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr)
            continue;
        const float fraction = 0.2f + 0.6f * static_cast<float> (std::fmod (++n * 0.618034, 1.0));
        ranged->setValueNotifyingHost (ranged->getParameterID() == "globalFreeze" ? 1.0f : fraction);
    }

    p.reverbMode = 3;
    p.orbitShape = 6;
    p.orbitBars = 4.5;
    p.syncToHost = false;
    p.midiGateMode = true;
    p.morphMacroCoupling = false;
    p.scenePlaying = true;

    const juce::SpinLock::ScopedLockType lock (p.engineLock);
    p.customOrbitPath = {{0.1f, 0.2f}, {0.85f, 0.3f}, {0.5f, 0.9f}};
    for (int i = 0; i < DezeZevirAudioProcessor::numLayers; ++i)
    {
        auto& l = p.layers[(size_t) i];
        const float k = static_cast<float> (i);
        l.locked = i % 2 == 0;
        l.role = juce::String ("role-") + juce::String (i) + " \xc3\xa9t\xc3\xa9"; // non-ASCII text
        l.mute = i == 1;
        l.solo = i == 2;
        l.outputBusMode = i % 2; // B and D on their own outputs only
        l.reverse = true;
        l.trimStart = 0.125f + 0.01f * k;
        l.trimEnd = 0.75f;
        l.midiPitchTrack = i != 0;
        l.engineMode = (i + 1) % 3;
        l.grainFreeze = true;
        l.barSyncMode = 3 - i;
        l.filterEnabled = false;
        l.hpfHz = 95.5f + k;
        l.lpfHz = 12345.0f;
        l.slope24dB = false;
        l.chordPreset = 2;
        l.spectralDrift = 0.61f;
        l.scaleMode = 5;
        l.scaleRoot = 7 + i;
        l.harmonicPairMode = 2;
        l.waveSyncEnabled = true;
        l.ringModEnabled = true;
        l.downsampleEnabled = true;
        l.curvePreset = 4;
        l.hasFlipGhost = true;
        for (size_t b = 0; b < l.filterBands.size(); ++b)
            l.filterBands[b] = FilterBand{300.0f * static_cast<float> (b + 1) + k, -3.5f, 4.25f, b != 2};
        for (size_t r = 0; r < l.resonatorLevels.size(); ++r)
        {
            l.resonatorLevels[r] = static_cast<float> (r) / 25.0f; // exact in thousandths
            l.flipGhostLevels[r] = 1.0f - static_cast<float> (r) / 50.0f;
        }
        l.fxOrder = {5, 4, 3, 2, 1, 0};
        l.selectedFxSlot = 4;
        l.fractureParams.enabled = true;
        l.fractureParams.mode = 2;
        l.fractureParams.sync = false;
        l.corrodeParams.enabled = true;
        l.corrodeParams.driveMode = 3;
        l.corrodeParams.noiseMode = 1;
        l.vortexParams.enabled = true;
        l.vortexParams.stages = 2;
        l.vortexParams.sync = true;
        l.gravityParams.enabled = true;
        l.gravityParams.mode = 1;
        l.gravityParams.subOct = 1;
        l.voidParams.enabled = true;
        l.voidParams.pingPong = false;
        l.voidParams.sync = false;
        l.voidParams.freeze = true;
    }
}

/** The plug-in state of `p` as text (without its zero byte), and whether it ended in one. */
inline juce::String stateText (DezeZevirAudioProcessor& p, bool* endsInZero = nullptr)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    const auto* bytes = static_cast<const char*> (block.getData());
    const bool zero = block.getSize() > 0 && bytes[block.getSize() - 1] == 0;
    if (endsInZero != nullptr)
        *endsInZero = zero;
    return juce::String::fromUTF8 (bytes, static_cast<int> (block.getSize()) - (zero ? 1 : 0));
}

inline void restoreText (DezeZevirAudioProcessor& p, const juce::String& text, bool withZero = true)
{
    p.setStateInformation (text.toRawUTF8(), static_cast<int> (text.getNumBytesAsUTF8() + (withZero ? 1 : 0)));
}

/** Waits until `done` holds, up to `timeoutMs`. */
inline bool waitFor (const std::function<bool()>& done, int timeoutMs = 20000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (!done())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return true;
}

/** Waits until every reload job the processor started has ended. */
inline bool waitForReloads (DezeZevirAudioProcessor& p, int timeoutMs = 20000)
{
    return waitFor ([&p] { return p.layerReloadsFinished.load() == p.layerReloadsStarted.load(); }, timeoutMs);
}

} // namespace deze::test
