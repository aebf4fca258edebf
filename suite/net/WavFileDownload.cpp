#include "suite/net/WavFileDownload.h"

#include "suite/audio/RegularFiles.h"
#include "suite/net/SoundFetch.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace deze
{
namespace
{
constexpr int writeBufferBytes = 16 * 1024;

// A name beside `target` that no other download of this process, nor an earlier one, uses.
juce::File uniquePartFile (const juce::File& target)
{
    static std::atomic<juce::uint32> counter{0};
    for (;;)
    {
        const auto tag = juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()) + "-" +
                         juce::String::toHexString ((int) ++counter);
        const juce::File part (target.getFullPathName() + "." + tag + ".part");
        if (!part.exists())
            return part;
    }
}

bool isRiffWave (const char* header)
{
    return std::memcmp (header, "RIFF", 4) == 0 && std::memcmp (header + 8, "WAVE", 4) == 0;
}

// Streams the body into `part`; true only for a complete WAV body of more than
// `minimumBytes`.
void tell (juce::String* failure, const juce::String& text)
{
    if (failure != nullptr)
        *failure = text;
}

constexpr auto notWrittenText = "the file could not be written into the samples folder";

bool downloadInto (const juce::File& part, const juce::String& address, const TransferCanceller& canceller,
                   int connectionTimeoutMs, juce::int64 minimumBytes, const TransferAddressPolicy& hostRule,
                   juce::String* failure)
{
    const TransferAddressPolicy policy{
        [hostRule] (const juce::String& a) { return isWavDownloadAddress (a) && hostRule.isPermittedAddress (a); },
        [hostRule] (const juce::String& from, const juce::String& to)
        { return isWavDownloadAddress (to) && hostRule.isPermittedRedirect (from, to); }};
    CatalogTransfer transfer (canceller, policy);
    if (!transfer.open (address, connectionTimeoutMs, SoundFetchLimits::soundTransferTimeoutMs))
    {
        tell (failure, transferFailureText (transfer.outcome(), address));
        return false;
    }

    auto out = std::make_unique<juce::FileOutputStream> (part, writeBufferBytes);
    if (!out->openedOk())
    {
        tell (failure, notWrittenText);
        return false;
    }

    char header[12] = {};
    juce::int64 total = 0;
    std::vector<char> chunk (writeBufferBytes);
    for (;;)
    {
        const int n = transfer.read (chunk.data(), (int) chunk.size());
        if (n <= 0)
            break;
        if (total < (juce::int64) sizeof (header))
            std::memcpy (header + total, chunk.data(),
                         (size_t) juce::jmin<juce::int64> (n, (juce::int64) sizeof (header) - total));
        total += n;
        if (total > (juce::int64) maximumSoundFileBytes)
        {
            tell (failure, tooLargeText ((juce::int64) maximumSoundFileBytes));
            return false;
        }
        if (!out->write (chunk.data(), (size_t) n))
        {
            tell (failure, notWrittenText);
            return false;
        }
    }
    out->flush();
    const bool written = out->getStatus().wasOk();
    out.reset();

    // A cut, stalled or cancelled body, an error page or a short answer is not the sound.
    if (transfer.failed())
    {
        const auto outcome = transfer.outcome();
        tell (failure, transferFailureText (outcome.kind == TransferOutcome::Kind::ok
                                                ? TransferOutcome{TransferOutcome::Kind::brokeOff, 200}
                                                : outcome,
                                            address));
        return false;
    }
    if (total <= minimumBytes || !isRiffWave (header))
    {
        tell (failure, "the media host " + juce::URL (address).getDomain() + " answered " + juce::String (total) +
                           " bytes, which is not a WAV file");
        return false;
    }
    if (!written || part.getSize() != total)
    {
        tell (failure, notWrittenText);
        return false;
    }
    return true;
}
} // namespace

bool isWavDownloadAddress (const juce::String& address)
{
    const auto scheme = address.upToFirstOccurrenceOf ("://", true, false);
    if (!scheme.equalsIgnoreCase ("http://") && !scheme.equalsIgnoreCase ("https://"))
        return false;
    return isWebSoundAddress (scheme.toLowerCase() + address.substring (scheme.length()));
}

bool downloadWavOnto (const juce::File& target, const juce::String& address, const TransferCanceller& canceller,
                      int connectionTimeoutMs, juce::int64 minimumBytes, const TransferAddressPolicy& hostRule,
                      juce::String* failure)
{
    if (!isWavDownloadAddress (address) || !hostRule.isPermittedAddress (address))
    {
        tell (failure, transferFailureText ({TransferOutcome::Kind::refusedAddress, 0},
                                            isWavDownloadAddress (address) ? address : juce::String()));
        return false;
    }

    const auto part = uniquePartFile (target);
    const bool complete = downloadInto (part, address, canceller, connectionTimeoutMs, minimumBytes, hostRule, failure);
    // rename replaces a file of the target's name in one step (another download of the same
    // sound may have finished meanwhile); it fails on a folder, which stays.
    if (complete && std::rename (part.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0)
        return true;
    if (complete)
        tell (failure, notWrittenText);
    part.deleteFile();
    return false;
}
} // namespace deze
