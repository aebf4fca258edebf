#include "sampler/editor/SoundWavDownload.h"

#include "suite/audio/WavFileWriter.h"
#include "suite/net/SoundFetch.h"
#include "suite/state/JsonFile.h"
#include "suite/state/MediaHostRule.h"
#include "suite/state/SuiteState.h"

#include <cstring>

namespace deze::sampler
{
namespace
{
constexpr int connectionTimeoutMs = 25000;
constexpr juce::int64 minimumWavBytes = 512;
constexpr int decodedBitsPerSample = 24;

bool isRiffWave (const juce::MemoryBlock& bytes)
{
    const auto* data = static_cast<const char*> (bytes.getData());
    return bytes.getSize() > (size_t) minimumWavBytes && std::memcmp (data, "RIFF", 4) == 0 &&
           std::memcmp (data + 8, "WAVE", 4) == 0;
}

SoundWavOutcome failed (const juce::String& reason)
{
    return {false, reason};
}

// A compressed or otherwise served sound, fetched whole and written as a WAV.
SoundWavOutcome saveFetchedSound (const juce::File& target, const juce::String& address, const juce::String& cacheKey,
                                  const TransferCanceller& canceller, const SoundDecoder& decode)
{
    SoundFetchLimits limits;
    limits.canceller = &canceller;
    limits.policy = mediaHostOnly (SuiteState::instance());
    limits.connectionTimeoutMs = connectionTimeoutMs;
    juce::MemoryBlock bytes;
    bool tryMp3 = false;
    juce::String cause;
    if (!fetchSoundFile (cacheKey, address, {}, bytes, tryMp3, limits, SoundFileCache::forModule(), nullptr, &cause))
        return failed (cause);

    if (isRiffWave (bytes))
        return JsonFile::writeBytesAtomically (target, bytes.getData(), bytes.getSize())
                   ? SoundWavOutcome{true, {}}
                   : failed ("the samples folder could not be written");

    juce::AudioBuffer<float> sound;
    double rate = 0.0;
    if (!decode || !decode (bytes, tryMp3, sound, rate))
        return failed ("what the media host sent is not a sound the sampler reads");
    return writeWavFileReplacing (target, sound, rate, decodedBitsPerSample) == WavWriteResult::written
               ? SoundWavOutcome{true, {}}
               : failed ("the samples folder could not be written");
}
} // namespace

SoundWavOutcome ensureSoundWav (const juce::File& target, const juce::String& address, const juce::String& cacheKey,
                                const TransferCanceller& canceller, const SoundDecoder& decode)
{
    if (target.existsAsFile())
        return {true, {}};
    if (target.exists())
        return failed ("a folder of its name stands in the samples folder");
    if (!isWavDownloadAddress (address))
        return failed ("it has no download address");
    if (!mediaHostOnly (SuiteState::instance()).isPermittedAddress (address))
        return failed ("its address is not on the catalog's media host");

    if (address.endsWithIgnoreCase (".wav"))
    {
        juce::String cause;
        downloadWavOnto (target, address, canceller, connectionTimeoutMs, minimumWavBytes,
                         mediaHostOnly (SuiteState::instance()), &cause);
        return target.existsAsFile() ? SoundWavOutcome{true, {}} : failed (cause);
    }
    return saveFetchedSound (target, address, cacheKey, canceller, decode);
}
} // namespace deze::sampler
