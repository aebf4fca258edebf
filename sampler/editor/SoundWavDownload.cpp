#include "sampler/editor/SoundWavDownload.h"

#include "suite/audio/WavFileWriter.h"
#include "suite/catalog/SoundWavName.h"
#include "suite/net/SoundFetch.h"
#include "suite/state/MediaHostRule.h"
#include "suite/state/SuiteState.h"

#include <cstring>
#include <memory>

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
SoundWavOutcome saveFetchedSound (const juce::File& samples, const SoundWavNames& names, const juce::String& address,
                                  const TransferCanceller& canceller, const SoundDecoder& decode)
{
    SoundFetchLimits limits;
    limits.canceller = &canceller;
    limits.policy = mediaHostOnly (SuiteState::instance());
    limits.connectionTimeoutMs = connectionTimeoutMs;
    juce::MemoryBlock bytes;
    bool tryMp3 = false;
    juce::String cause;
    if (!fetchSoundFile (names.soundId, address, {}, bytes, tryMp3, limits, SoundFileCache::forModule(), nullptr,
                         &cause))
        return failed (cause);

    std::function<bool (const juce::File&)> write;
    if (isRiffWave (bytes))
        write = [&bytes] (const juce::File& temporary)
        { return temporary.replaceWithData (bytes.getData(), bytes.getSize()); };
    else
    {
        auto sound = std::make_shared<juce::AudioBuffer<float>>();
        double rate = 0.0;
        if (!decode || !decode (bytes, tryMp3, *sound, rate))
        {
            // What is not a sound is never kept: the next attempt asks the media host again.
            SoundFileCache::forModule().forget (names.soundId);
            return failed ("what the media host sent is not a sound the sampler reads");
        }
        write = [sound, rate] (const juce::File& temporary)
        { return writeWavFileReplacing (temporary, *sound, rate, decodedBitsPerSample) == WavWriteResult::written; };
    }
    const auto file = writeAndPublishSoundWav (samples, names.soundId, names.title, write, names.preferred,
                                               [&canceller] { return canceller.isCancelled(); });
    return file != juce::File() ? SoundWavOutcome{true, {}, file} : failed ("the samples folder could not be written");
}
} // namespace

SoundWavOutcome ensureSoundWav (const juce::File& samples, const SoundWavNames& names, const juce::String& address,
                                const TransferCanceller& canceller, const SoundDecoder& decode)
{
    if (!isWavDownloadAddress (address))
        return failed ("it has no download address");
    if (!mediaHostOnly (SuiteState::instance()).isPermittedAddress (address))
        return failed ("its address is not on the catalog's media host");

    if (address.endsWithIgnoreCase (".wav"))
    {
        juce::String cause;
        const auto file = downloadSoundWavInto (samples, names, address, canceller, connectionTimeoutMs,
                                                minimumWavBytes, mediaHostOnly (SuiteState::instance()), &cause);
        return file != juce::File() ? SoundWavOutcome{true, {}, file} : failed (cause);
    }
    return saveFetchedSound (samples, names, address, canceller, decode);
}
} // namespace deze::sampler
