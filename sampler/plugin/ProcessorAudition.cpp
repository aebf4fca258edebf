#include "sampler/plugin/DezeSamplerAudioProcessor.h"

#include "suite/audio/SoundHeaderChecks.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

namespace
{
constexpr std::size_t minimumAuditionBytes = 64;
constexpr double maximumAuditionSeconds = 18.0;
constexpr double minimumAuditionRate = 8000.0;
} // namespace

bool DezeSamplerAudioProcessor::startBrowserAudition (const juce::MemoryBlock& bytes, bool allowMp3Fallback,
                                                      float volume)
{
    if (bytes.getSize() < minimumAuditionBytes)
        return false;

    const std::lock_guard<std::mutex> decodeLock (decodeMutex);
    auto reader = deze::createCheckedSoundReader (formatManager, bytes, allowMp3Fallback);
    if (reader == nullptr || reader->lengthInSamples <= 0)
        return false;

    const double rate = reader->sampleRate > minimumAuditionRate ? reader->sampleRate : 44100.0;
    const auto frames = (int) std::min<juce::int64> (
        reader->lengthInSamples, (juce::int64) std::ceil (maximumAuditionSeconds * reader->sampleRate));
    juce::AudioBuffer<float> sound;
    if (frames < 1 || !deze::readSoundAsStereo (*reader, frames, sound))
        return false;
    reader.reset();

    const float gain = std::isfinite (volume) ? juce::jlimit (0.0f, 1.5f, volume) : 0.85f;
    {
        // The block reads the buffer only while it holds this lock, and plays it only from a
        // position of 0 or more: the stop comes first, the start last.
        const deze::sampler::ScopedEngineLock engineLock (engineSpinLock);
        auditionVoice.position.store (-1.0);
        std::swap (auditionVoice.buffer, sound);
        auditionVoice.sampleRate = rate;
        auditionVoice.gain = gain;
        auditionVoice.position.store (0.0);
    }
    sound = {}; // the previous preview, freed outside the lock
    return true;
}
