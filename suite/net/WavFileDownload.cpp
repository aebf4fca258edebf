/*
 * Fetches one WAV body over HTTP into a temporary file of the samples folder and gives it its
 * final name only once it has proved whole. Control runs from the address check through the
 * temporary file, the streamed transfer, the size and header checks and the flush to disk to
 * publishing. Once the temporary file exists, a failure before publishing deletes it. The reason
 * travels back through the optional `failure` string.
 */
#include "suite/net/WavFileDownload.h"

#include "suite/audio/RegularFiles.h"
#include "suite/catalog/SoundWavName.h"
#include "suite/net/SoundFetch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

namespace deze
{
namespace
{
constexpr int writeBufferBytes = 16 * 1024;

// Makes a whole written file survive a power loss before it is given its name.
bool flushToDisk (const juce::File& file)
{
    // A read-only descriptor is enough here: fsync acts on the file, not on the descriptor that
    // wrote it. The writing stream must already be closed, or bytes still in its own buffer would
    // be missed.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync (fd) == 0;
    ::close (fd);
    return synced;
}

// Needs 12 readable bytes. Bytes 4 to 7 hold the RIFF length and are not compared.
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
    // Each lambda keeps its own copy of `hostRule` and adds the WAV address rule to it, so a
    // redirect must pass both tests just as the first address does.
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

    // Zero-filled so that a body shorter than 12 bytes fails the RIFF/WAVE comparison instead of
    // reading indeterminate bytes.
    char header[12] = {};
    juce::int64 total = 0;
    std::vector<char> chunk (writeBufferBytes);
    for (;;)
    {
        const int n = transfer.read (chunk.data(), (int) chunk.size());
        if (n <= 0)
            break;
        // Gathers the first 12 bytes even when they arrive in pieces: reads of 5 and then 100
        // bytes copy 5 to offset 0 and min(100, 12 - 5) = 7 to offset 5. From then on `total` is
        // 105 and the copy is skipped.
        if (total < (juce::int64) sizeof (header))
            std::memcpy (header + total, chunk.data(),
                         (size_t) juce::jmin<juce::int64> (n, (juce::int64) sizeof (header) - total));
        total += n;
        // Tested before the write, so the file never grows past the limit; a body of exactly the
        // limit passes.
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
    // The status is read after the flush, to include errors from the last buffered bytes, and
    // before the reset destroys the stream. Closing it here also lets the size check below see the
    // finished file.
    out->flush();
    const bool written = out->getStatus().wasOk();
    out.reset();

    // A cut, stalled or cancelled body, an error page or a short answer is not the sound.
    if (transfer.failed())
    {
        const auto outcome = transfer.outcome();
        // A transfer can fail with its outcome still marked ok; that case is reported as a body
        // that broke off after a 200 answer.
        tell (failure, transferFailureText (outcome.kind == TransferOutcome::Kind::ok
                                                ? TransferOutcome{TransferOutcome::Kind::brokeOff, 200}
                                                : outcome,
                                            address));
        return false;
    }
    // The bound is strict: a body of exactly `minimumBytes` is refused.
    if (total <= minimumBytes || !isRiffWave (header))
    {
        tell (failure, "the media host " + juce::URL (address).getDomain() + " answered " + juce::String (total) +
                           " bytes, which is not a WAV file");
        return false;
    }
    // Disk trouble is judged last, so a network failure or a wrong body is named first.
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

juce::File downloadSoundWavInto (const juce::File& samplesFolder, const SoundWavNames& names,
                                 const juce::String& address, const TransferCanceller& canceller,
                                 int connectionTimeoutMs, juce::int64 minimumBytes,
                                 const TransferAddressPolicy& hostRule, juce::String* failure)
{
    if (!isWavDownloadAddress (address) || !hostRule.isPermittedAddress (address))
    {
        tell (failure, transferFailureText ({TransferOutcome::Kind::refusedAddress, 0},
                                            isWavDownloadAddress (address) ? address : juce::String()));
        return {};
    }

    const auto part = soundWavTemporaryIn (samplesFolder);
    if (part == juce::File())
    {
        tell (failure, notWrittenText);
        return {};
    }
    // The order matters: the flush runs only after a complete download, whose stream is closed by
    // then.
    if (!downloadInto (part, address, canceller, connectionTimeoutMs, minimumBytes, hostRule, failure) ||
        !flushToDisk (part))
    {
        // downloadInto gives a reason on each of its failing paths while flushToDisk gives none,
        // so an empty text here means the flush failed.
        if (failure != nullptr && failure->isEmpty())
            tell (failure, notWrittenText);
        part.deleteFile();
        return {};
    }
    // Publishing gets a live view of the canceller, so a cancel that comes after the last byte can
    // still be seen.
    const auto published = publishSoundWav (part, names.soundId, names.title, names.preferred,
                                            [&canceller] { return canceller.isCancelled(); });
    if (published == juce::File())
        tell (failure, notWrittenText);
    return published;
}
} // namespace deze
