#include "sampler/plugin/DezeSamplerAudioProcessor.h"

#include "suite/audio/Mp3Delays.h"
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

bool DezeSamplerAudioProcessor::decodeSound (const juce::MemoryBlock& bytes, bool allowMp3Fallback,
                                             double maximumSeconds, juce::AudioBuffer<float>& sound, double& sampleRate)
{
    if (bytes.getSize() < minimumAuditionBytes)
        return false;

    const std::lock_guard<std::mutex> decodeLock (decodeMutex);
    auto reader = deze::createCheckedSoundReader (formatManager, bytes, allowMp3Fallback);
    if (reader == nullptr || reader->lengthInSamples <= 0)
        return false;

    const auto frames = (int) std::min<juce::int64> (reader->lengthInSamples,
                                                     (juce::int64) std::ceil (maximumSeconds * reader->sampleRate));
    juce::AudioBuffer<float> decoded;
    if (frames < 1 || !deze::readSoundAsStereo (*reader, frames, decoded))
        return false;
    // An MP3 starts with the decoder's delay and the encoder's: cut, so the audition and a
    // WAV saved from the preview start where the sound's own WAV does.
    deze::removeDecodedMp3Delays (*reader, bytes, decoded);
    sampleRate = reader->sampleRate;
    std::swap (sound, decoded);
    return true;
}

bool DezeSamplerAudioProcessor::startBrowserAudition (const juce::MemoryBlock& bytes, bool allowMp3Fallback,
                                                      float volume)
{
    juce::AudioBuffer<float> sound;
    double fileRate = 0.0;
    if (!decodeSound (bytes, allowMp3Fallback, maximumAuditionSeconds, sound, fileRate))
        return false;
    const double rate = fileRate > minimumAuditionRate ? fileRate : 44100.0;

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
