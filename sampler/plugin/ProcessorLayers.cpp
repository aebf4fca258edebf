#include "sampler/plugin/DezeSamplerAudioProcessor.h"

#include "sampler/engine/LayerAnalysis.h"
#include "sampler/engine/RootNoteDetection.h"
#include "suite/audio/Mp3Delays.h"
#include "suite/audio/RegularFiles.h"
#include "suite/audio/SoundHeaderChecks.h"
#include "suite/audio/SoundRateConversion.h"
#include "suite/state/SuiteState.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

using deze::sampler::LayerParam;

namespace
{
constexpr std::size_t minimumLayerBytes = 64;
constexpr double maximumLayerSeconds = 30.0;
constexpr int reducedPeakCount = 96;

bool isLayerIndex (int layerIndex)
{
    return layerIndex >= 0 && layerIndex < DezeSamplerAudioProcessor::numLayers;
}

juce::var floatArray (const std::vector<float>& values)
{
    juce::Array<juce::var> array;
    array.ensureStorageAllocated ((int) values.size());
    for (const float value : values)
        array.add ((double) value);
    return array;
}
} // namespace

bool DezeSamplerAudioProcessor::loadSoundIntoLayer (int layerIndex, const juce::MemoryBlock& bytes,
                                                    bool allowMp3Fallback, juce::String soundId, juce::String title,
                                                    juce::String packTitle, juce::String labelName,
                                                    juce::String audioUrl, juce::String localWavPath,
                                                    juce::String dbKey, juce::String tagsStr, int manualRootNote,
                                                    juce::var* layerJson, std::uint64_t onlyForRestore)
{
    if (!isLayerIndex (layerIndex) || bytes.getSize() < minimumLayerBytes)
        return false;

    // A restore that a newer one has replaced loads nothing more (it may have waited here
    // while the newer one's load held the mutex).
    const auto superseded = [this, onlyForRestore]
    { return onlyForRestore != 0 && restoreGeneration.load() != onlyForRestore; };

    const std::lock_guard<std::mutex> decodeLock (decodeMutex);
    if (superseded())
        return false;

    // Damaged headers (an AIFF JUCE cannot read safely, implausible channels, rate or
    // claimed length) are refused before anything is allocated.
    auto reader = deze::createCheckedSoundReader (formatManager, bytes, allowMp3Fallback);
    if (reader == nullptr)
        return false;

    // The sample plays, lasts and is analysed at the rate its file gives (the header check
    // has ruled out a missing or absurd one).
    const double rate = reader->sampleRate > 0.0 ? reader->sampleRate : 44100.0;
    const auto frames =
        (int) std::min<juce::int64> (reader->lengthInSamples, (juce::int64) (maximumLayerSeconds * rate));
    juce::AudioBuffer<float> sound;
    if (frames < 1 || !deze::readSoundAsStereo (*reader, frames, sound))
        return false;
    // An MP3 starts with the decoder's delay and the encoder's (named by its header, or its
    // silent lead): cut, so the sound plays on its note like its WAV.
    deze::removeDecodedMp3Delays (*reader, bytes, sound);
    reader.reset();

    // Everything slow happens here, before any lock the audio thread or the page waits on.
    deze::sampler::trimLeadingSilence (sound, rate);
    const auto detection = deze::sampler::detectRootNote (sound, rate, title, dbKey, tagsStr);
    const float loudnessDb = deze::sampler::measureLoudnessDb (sound, rate);
    const float peakLevel = deze::sampler::measurePeakLevel (sound);
    deze::sampler::SamplePeaks peaks;
    const double duration = deze::sampler::computeSamplePeaks (sound, rate, peaks);
    const bool manualRoot = manualRootNote >= 0 && manualRootNote <= 127;
    // Shared from here on: offline renders take a reference to it, never a copy.
    deze::sampler::LayerSound fileSound = std::make_shared<const juce::AudioBuffer<float>> (std::move (sound));
    juce::String pitchSource = manualRoot ? juce::String ("Manual") : detection.pitchSource;

    auto& layer = layers[(size_t) layerIndex];
    const float normGain = computeLoudnessGain (engineSettings.luftsMode.load(), loudnessDb, peakLevel);
    const float pan = layerParameterValue (layerIndex, LayerParam::pan, 0.0f);
    const float gain = layerParameterValue (layerIndex, LayerParam::gain, 0.85f);
    const float angle = (0.5f * pan + 0.5f) * juce::MathConstants<float>::halfPi;
    // The voices play the sound converted to the engine's rate. A prepare that changes the
    // rate while it converts converts the layers' sounds again, but only the ones already in:
    // this one is converted again for the new rate before it goes in.
    deze::sampler::LayerSound shared;
    for (;;)
    {
        const double engineRate = conversionRate.load();
        double playRate = rate;
        shared = deze::soundAtEngineRate (fileSound, rate, engineRate, playRate);
        if (shared == nullptr)
            return false;

        // A restore raises its number under this lock, so a superseded load either lands
        // before the newer restore applies its settings or not at all. A restore's sound also
        // stays out of a layer the user loaded or cleared while it was on its way.
        const deze::sampler::ScopedEngineLock engineLock (engineSpinLock);
        if (conversionRate.load() != engineRate)
            continue;
        if (superseded() || (onlyForRestore != 0 && !pendingSounds.isPendingFrom (layerIndex, onlyForRestore)))
            return false;
        layer.isLoaded.store (false);
        finishLayerReadersLocked (layerIndex);
        std::swap (layer.sample, shared); // the old samples are released below, after the lock
        layer.sampleRate = playRate;
        std::swap (layer.fileSample, fileSound);
        layer.fileRate = rate;
        layer.isExternalWav.store (false);
        layer.rootMidiNote.store (manualRoot ? manualRootNote : detection.rootMidiNote);
        layer.autoFineCents.store (manualRoot ? 0.0f : detection.cents);
        layer.manualRootOverride.store (manualRoot);
        layer.detectedFreqHz.store (detection.detectedHz);
        layer.pitchConfidence.store (detection.confidence);
        layer.isChordStab.store (detection.isChordStab);
        layer.loopStartNorm.store (detection.loopStart);
        layer.loopEndNorm.store (detection.loopEnd);
        layer.loopXfadeNorm.store (detection.loopCrossfade);
        layer.loudnessDb.store (loudnessDb);
        layer.peakLevel.store (peakLevel);
        layer.normGain.store (normGain);
        auto& smoothed = smoothedValues.layers[(size_t) layerIndex];
        smoothed.smoothedGainLeft = std::cos (angle) * normGain * gain;
        smoothed.smoothedGainRight = std::sin (angle) * normGain * gain;
        layer.isLoaded.store (true);
        break;
    }
    {
        // Swapped in, so the old texts and overview leave with the locals after the locks.
        const std::lock_guard<std::mutex> layerLock (layerMutex);
        std::swap (layer.overview, peaks);
        layer.duration = duration;
        std::swap (layer.soundId, soundId);
        std::swap (layer.title, title);
        std::swap (layer.packTitle, packTitle);
        std::swap (layer.labelName, labelName);
        std::swap (layer.audioUrl, audioUrl);
        std::swap (layer.localWavPath, localWavPath);
        std::swap (layer.dbKey, dbKey);
        std::swap (layer.tagsStr, tagsStr);
        std::swap (layer.pitchSource, pitchSource);
    }

    shared.reset();
    fileSound.reset();
    // The page's own load replaces whatever a restore still meant to put here.
    if (onlyForRestore == 0)
        pendingSounds.clear (layerIndex);

    if (layerJson != nullptr)
        *layerJson = layerToJson (layerIndex, true);
    return true;
}

bool DezeSamplerAudioProcessor::reloadLayerFromFile (int layerIndex, const juce::String& path, juce::String soundId,
                                                     juce::String title, int manualRootNote, juce::var* layerJson)
{
    if (path.isEmpty() || !juce::File::isAbsolutePath (path))
        return false;
    // Opened without blocking and read only when it is a regular file of bounded size: the
    // path may come from a saved project.
    juce::MemoryBlock bytes;
    if (!deze::readRegularFile (path, deze::maximumSoundFileBytes, bytes) || bytes.getSize() < minimumLayerBytes)
        return false;

    juce::String packTitle, labelName, audioUrl, dbKey, tagsStr;
    if (isLayerIndex (layerIndex))
    {
        const auto& layer = layers[(size_t) layerIndex];
        const std::lock_guard<std::mutex> layerLock (layerMutex);
        if (soundId.isEmpty() || soundId == layer.soundId)
        {
            packTitle = layer.packTitle;
            labelName = layer.labelName;
            audioUrl = layer.audioUrl;
            dbKey = layer.dbKey;
            tagsStr = layer.tagsStr;
        }
    }
    if (audioUrl.isEmpty() && soundId.getLargeIntValue() >= 1)
        audioUrl = deze::SuiteState::instance().getMediaEndpoint() + "/_media/sounds/" +
                   juce::String (soundId.getLargeIntValue()) + ".mp3";

    const bool allowMp3Fallback = juce::File (path).hasFileExtension ("mp3");
    return loadSoundIntoLayer (layerIndex, bytes, allowMp3Fallback, std::move (soundId), std::move (title),
                               std::move (packTitle), std::move (labelName), std::move (audioUrl), path,
                               std::move (dbKey), std::move (tagsStr), manualRootNote, layerJson);
}

void DezeSamplerAudioProcessor::clearLayer (int layerIndex)
{
    if (!isLayerIndex (layerIndex))
        return;
    auto& layer = layers[(size_t) layerIndex];

    // The old sample, texts and overview leave with these locals after both locks.
    deze::sampler::LayerSound oldSample = deze::sampler::emptyLayerSound(), oldFileSample = oldSample;
    juce::String oldTexts[5];
    deze::sampler::SamplePeaks oldPeaks;
    {
        const deze::sampler::ScopedEngineLock engineLock (engineSpinLock);
        layer.isLoaded.store (false);
        layer.isExternalWav.store (false);
        layer.isChordStab.store (false);
        std::swap (layer.sample, oldSample);
        std::swap (layer.fileSample, oldFileSample);
    }
    {
        const std::lock_guard<std::mutex> layerLock (layerMutex);
        std::swap (layer.soundId, oldTexts[0]);
        std::swap (layer.packTitle, oldTexts[1]);
        std::swap (layer.labelName, oldTexts[2]);
        std::swap (layer.audioUrl, oldTexts[3]);
        std::swap (layer.localWavPath, oldTexts[4]);
        layer.title = layerIndex == 0 ? "Layer A - Empty" : "Layer B - Empty";
        std::swap (layer.overview, oldPeaks);
        layer.duration = 0.0;
    }
    pendingSounds.clear (layerIndex);
}

void DezeSamplerAudioProcessor::setLayerLocalWav (const juce::String& soundId, const juce::String& path)
{
    if (soundId.isEmpty() || path.isEmpty())
        return;
    const std::lock_guard<std::mutex> layerLock (layerMutex);
    for (auto& layer : layers)
        if (layer.soundId == soundId)
            layer.localWavPath = path;
}

juce::var DezeSamplerAudioProcessor::layerToJson (int layerIndex, bool includePeaks)
{
    auto* object = new juce::DynamicObject();
    juce::var result (object);
    if (!isLayerIndex (layerIndex))
        return result;

    const auto& layer = layers[(size_t) layerIndex];
    const auto param = [this, layerIndex] (LayerParam p, float fallback)
    { return (double) layerParameterValue (layerIndex, p, fallback); };

    const std::lock_guard<std::mutex> layerLock (layerMutex);
    const int root = layer.rootMidiNote.load();
    object->setProperty ("layerIndex", layerIndex);
    object->setProperty ("isLoaded", layer.isLoaded.load());
    object->setProperty ("soundId", layer.soundId);
    object->setProperty ("title", layer.title);
    object->setProperty ("packTitle", layer.packTitle);
    object->setProperty ("labelName", layer.labelName);
    object->setProperty ("audioUrl", layer.audioUrl);
    object->setProperty ("localWavPath", layer.localWavPath);
    object->setProperty ("dbKey", layer.dbKey);
    object->setProperty ("tagsStr", layer.tagsStr);
    object->setProperty ("isExternalWav", layer.isExternalWav.load());
    object->setProperty ("locked", layer.locked.load());
    object->setProperty ("muted", layer.muted.load());
    object->setProperty ("reverse", layer.reverse.load());
    object->setProperty ("isChordStab", layer.isChordStab.load());
    object->setProperty ("manualRootOverride", layer.manualRootOverride.load());
    object->setProperty ("rootMidiNote", root);
    object->setProperty ("rootNoteName", deze::sampler::layerRootNoteName (root));
    object->setProperty ("autoFineCents", std::round ((double) layer.autoFineCents.load()));
    object->setProperty ("manualFineCents", param (LayerParam::fine, 0.0f));
    object->setProperty ("detectedFreqHz", (double) layer.detectedFreqHz.load());
    object->setProperty ("pitchConfidence", (double) layer.pitchConfidence.load());
    object->setProperty ("pitchSource", layer.pitchSource);
    object->setProperty ("octaveOffset", (int) std::lround (param (LayerParam::octave, 0.0f)));
    object->setProperty ("semitoneOffset", (int) std::lround (param (LayerParam::tune, 0.0f)));
    object->setProperty ("gain", param (LayerParam::gain, 0.85f));
    object->setProperty ("pan", param (LayerParam::pan, 0.0f));
    object->setProperty ("sampleStart", param (LayerParam::sampleStart, 0.0f));
    object->setProperty ("sampleEnd", param (LayerParam::sampleEnd, 1.0f));
    object->setProperty ("pitchMode", layer.pitchMode.load());
    object->setProperty ("loopMode", layer.loopMode.load());
    object->setProperty ("loopStartNorm", (double) layer.loopStartNorm.load());
    object->setProperty ("loopEndNorm", (double) layer.loopEndNorm.load());
    object->setProperty ("loopXfadeNorm", (double) layer.loopXfadeNorm.load());
    object->setProperty ("duration", layer.duration);
    object->setProperty ("filterMode", layer.filterMode.load());
    object->setProperty ("filterCutoffHz", param (LayerParam::filterCutoff, 20000.0f));
    object->setProperty ("filterResonance", param (LayerParam::filterResonance, 0.0f));
    object->setProperty ("filterEnvAmt", param (LayerParam::filterEnvAmt, 0.0f));
    object->setProperty ("filterDrive", param (LayerParam::filterDrive, 0.0f));
    object->setProperty ("filterKeyTrack", param (LayerParam::filterKeyTrack, 0.0f));
    object->setProperty ("velToFilter", param (LayerParam::velToFilter, 0.0f));
    object->setProperty ("ampAttackMs", param (LayerParam::ampAttack, 0.5f));
    object->setProperty ("ampDecayMs", param (LayerParam::ampDecay, 1200.0f));
    object->setProperty ("ampSustain", param (LayerParam::ampSustain, 1.0f));
    object->setProperty ("ampReleaseMs", param (LayerParam::ampRelease, 250.0f));
    object->setProperty ("velToVol", param (LayerParam::velToVol, 0.72f));
    object->setProperty ("filterAttackMs", param (LayerParam::filterAttack, 3.0f));
    object->setProperty ("filterDecayMs", param (LayerParam::filterDecay, 680.0f));
    object->setProperty ("filterSustain", param (LayerParam::filterSustain, 0.25f));
    object->setProperty ("filterReleaseMs", param (LayerParam::filterRelease, 350.0f));
    if (includePeaks)
    {
        object->setProperty ("peaksMin", floatArray (layer.overview.peaksMin));
        object->setProperty ("peaksMax", floatArray (layer.overview.peaksMax));
        object->setProperty ("peaksRms", floatArray (layer.overview.peaksRms));
        object->setProperty ("peaks", floatArray (layer.overview.peaks));
    }
    else
        object->setProperty ("peaks", floatArray (deze::sampler::reducePeaks (layer.overview.peaks, reducedPeakCount)));
    return result;
}

void DezeSamplerAudioProcessor::stopAllSounds()
{
    auditionVoice.position.store (-1.0);
    const deze::sampler::ScopedEngineLock engineLock (engineSpinLock);
    arpState.reset();
    resetVoicesLocked();
    activeVoices.store (0);
    for (auto& mask : activeNoteMask)
        mask.store (0);
}

float DezeSamplerAudioProcessor::computeLoudnessGain (int luftsMode, float loudnessDb, float peakLevel)
{
    return deze::sampler::computeLoudnessGain (luftsMode, loudnessDb, peakLevel);
}

void DezeSamplerAudioProcessor::convertLayerSoundsTo (double engineRate)
{
    for (int l = 0; l < numLayers; ++l)
    {
        auto& layer = layers[(size_t) l];
        deze::sampler::LayerSound fileSound;
        double fileRate = 0.0;
        {
            const deze::sampler::ScopedEngineLock engineLock (engineSpinLock);
            if (!layer.isLoaded.load() || std::abs (layer.sampleRate - engineRate) <= 1.0)
                continue;
            fileSound = layer.fileSample;
            fileRate = layer.fileRate;
        }
        if (fileSound == nullptr || fileSound->getNumSamples() < 1)
            continue; // a sound put in without its file's copy stays as it is
        double playRate = fileRate;
        auto converted = deze::soundAtEngineRate (fileSound, fileRate, engineRate, playRate);
        if (converted == nullptr)
            continue; // out of memory: the layer keeps playing its sound at the rate it has
        const deze::sampler::ScopedEngineLock engineLock (engineSpinLock);
        // A load that swapped its sound in meanwhile converted it for this rate itself, and a
        // newer prepare converts again.
        if (layer.fileSample != fileSound || conversionRate.load() != engineRate)
            continue;
        finishLayerReadersLocked (l);
        std::swap (layer.sample, converted); // the displaced sound is released after the lock
        layer.sampleRate = playRate;
    }
}
