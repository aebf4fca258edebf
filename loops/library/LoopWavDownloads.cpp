#include "loops/library/LoopWavDownloads.h"

#include "loops/engine/lane/SoundDecoder.h"
#include "loops/library/LibraryNatives.h"
#include "loops/library/WrittenWavs.h"
#include "platform/workers/ReplyFromWorker.h"
#include "suite/catalog/SoundWavName.h"
#include "suite/catalog/SoundWavRecord.h"
#include "suite/editor/RenderedFiles.h"
#include "suite/log/DiagnosticLog.h"
#include "suite/state/SuiteState.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace deze::loops
{
namespace
{
constexpr int downloadConnectionTimeoutMs = 25000;
constexpr int stagingConnectionTimeoutMs = 20000;

// A response needs at least a RIFF header's worth of bytes to be looked at.
constexpr size_t smallestResponseBytes = 45;

// A staged file of 1024 bytes or fewer is no sound.
constexpr juce::int64 smallestStagedFileBytes = 1025;

// Within this many samples of its whole beats a loop is cut to them.
constexpr juce::int64 trimReachSamples = 4000;

// Leading samples of a compressed source that are its encoder's delay.
constexpr int encoderDelaySamples = 576;

// Leading silence is looked for within this many samples, and dropped only from this on.
constexpr int leadInSearchSamples = 1152;
constexpr int smallestLeadIn = 64;
constexpr float leadInThreshold = 0.003f;

bool isWebAddress (const juce::String& address)
{
    return address.startsWithIgnoreCase ("http://") || address.startsWithIgnoreCase ("https://");
}

bool isRiffWave (const juce::MemoryBlock& bytes)
{
    return bytes.getSize() >= smallestResponseBytes && std::memcmp (bytes.getData(), "RIFF", 4) == 0 &&
           std::memcmp (static_cast<const char*> (bytes.getData()) + 8, "WAVE", 4) == 0;
}

// Writes `size` bytes to a new file (a link in its place is not followed) and makes them
// durable before returning true. On failure the partial file is removed.
bool writeDurably (const juce::File& file, const void* data, size_t size)
{
    const auto path = file.getFullPathName();
    const int fd = ::open (path.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return false;

    bool ok = true;
    size_t done = 0;
    while (ok && done < size)
    {
        const auto written = ::write (fd, static_cast<const char*> (data) + done, size - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            ok = false;
        else
            done += static_cast<size_t> (written);
    }
    ok = ok && ::fsync (fd) == 0;
    ok = ::close (fd) == 0 && ok;
    if (!ok)
        ::unlink (path.toRawUTF8());
    return ok;
}

juce::var resultObject (const juce::String& id)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("id", id);
    return juce::var (object);
}

// The sound's WAV response is written to a temporary file of the samples folder, checked
// there and published as the sound's file (never over one the folder's record does not give
// to it). Returns the file that holds the sound now, or no file.
juce::File saveWavResponse (const juce::File& folder, const juce::String& soundId, const juce::String& title,
                            const juce::MemoryBlock& bytes)
{
    return writeAndPublishSoundWav (folder, soundId, title,
                                    [&bytes] (const juce::File& temporary) {
                                        return writeDurably (temporary, bytes.getData(), bytes.getSize()) &&
                                               isValidWavFile (temporary);
                                    });
}

// The lead-in of a loop longer than its whole beats by `excess` samples: the encoder delay
// of a compressed source whose decoder has not already removed it, else leading silence.
int leadInOf (const juce::AudioBuffer<float>& audio, juce::int64 excess, bool compressed, bool delayRemoved)
{
    if (excess <= 0)
        return 0;
    if (compressed && !delayRemoved && excess >= encoderDelaySamples)
        return encoderDelaySamples;

    const int window = static_cast<int> (std::min<juce::int64> (excess, leadInSearchSamples));
    const float* first = audio.getReadPointer (0);
    for (int i = 0; i < std::min (window, audio.getNumSamples()); ++i)
        if (std::abs (first[i]) > leadInThreshold)
            return i >= smallestLeadIn ? i : 0;
    return 0;
}

juce::StringPairArray loopMetadata (int beats, double bpm, int length, double rate)
{
    juce::StringPairArray metadata;
    metadata.set ("acid one shot", "0");
    metadata.set ("acid stretch", "1");
    metadata.set ("acidizer flag", "1");
    metadata.set ("acid beats", juce::String (beats));
    metadata.set ("acid denominator", "4");
    metadata.set ("acid numerator", "4");
    metadata.set ("acid tempo", juce::String (bpm > 20.0 ? bpm : 120.0, 0));
    metadata.set ("NumSampleLoops", "1");
    metadata.set ("Loop0Start", "0");
    metadata.set ("Loop0End", juce::String (length - 1));
    metadata.set ("Loop0Type", "0");
    metadata.set ("SamplePeriod", juce::String (static_cast<juce::int64> (1000000000.0 / rate)));
    return metadata;
}

juce::StringPairArray oneShotMetadata()
{
    juce::StringPairArray metadata;
    metadata.set ("acid one shot", "1");
    metadata.set ("acid stretch", "0");
    metadata.set ("acidizer flag", "0");
    metadata.set ("NumSampleLoops", "0");
    return metadata;
}

// Decodes the bytes, cuts a loop to its whole beats and publishes the WAV as the sound's
// file. Returns the file that holds the sound now, or no file.
juce::File writeStagedWav (const juce::File& folder, const juce::String& soundId, const juce::String& title,
                           const juce::MemoryBlock& bytes, bool compressed, bool isLoop, double bpm,
                           juce::AudioFormatManager& formats)
{
    DecodedSound sound;
    if (!decodeSound (formats, bytes.getData(), bytes.getSize(), sound) || sound.audio.getNumSamples() == 0)
        return {};

    auto& audio = sound.audio;
    const int channels = audio.getNumChannels();
    int length = audio.getNumSamples();
    const double rate = sound.sampleRate > 1000.0 ? sound.sampleRate : 44100.0;

    int beats = 4;
    if (isLoop && bpm > 20.0 && rate > 1000.0)
    {
        beats = snapStagedBeats (length / rate * bpm / 60.0);
        const auto targetLength = static_cast<juce::int64> (std::round (beats * 60.0 / bpm * rate));
        const juce::int64 excess = length - targetLength;
        if (std::abs (excess) < trimReachSamples && targetLength > 0)
        {
            const int leadIn = leadInOf (audio, excess, compressed, sound.encoderDelayRemoved);
            const int kept = static_cast<int> (std::min<juce::int64> (length - leadIn, targetLength));
            juce::AudioBuffer<float> trimmed (channels, static_cast<int> (targetLength));
            trimmed.clear();
            for (int ch = 0; ch < channels; ++ch)
                trimmed.copyFrom (ch, 0, audio, ch, leadIn, kept);
            audio = std::move (trimmed);
            length = static_cast<int> (targetLength);
        }
    }

    const auto metadata = isLoop ? loopMetadata (beats, bpm, length, rate) : oneShotMetadata();

    juce::MemoryBlock wav;
    {
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (
            new juce::MemoryOutputStream (wav, false), rate, static_cast<unsigned int> (channels), 24, metadata, 0));
        if (writer == nullptr || !writer->writeFromAudioSampleBuffer (audio, 0, length))
            return {};
    } // the writer completes the header as it goes

    return writeAndPublishSoundWav (folder, soundId, title,
                                    [&wav] (const juce::File& temporary) {
                                        return writeDurably (temporary, wav.getData(), wav.getSize()) &&
                                               temporary.getSize() >= smallestStagedFileBytes;
                                    });
}
} // namespace

std::vector<LoopWavItem> readLoopWavItems (const juce::Array<juce::var>& args)
{
    const juce::Array<juce::var>* list = nullptr;
    if (!args.isEmpty())
    {
        const auto& first = args.getReference (0);
        if (first.isObject() && first["items"].isArray())
            list = first["items"].getArray();
        else if (first.isArray())
            list = first.getArray();
    }

    std::vector<LoopWavItem> items;
    if (list != nullptr)
        for (const auto& item : *list)
            items.push_back ({item["id"].toString(), item["title"].toString(), item["wavUrl"].toString()});
    return items;
}

int snapStagedBeats (double beats)
{
    struct Window
    {
        double from, to;
        int beats;
    };
    static constexpr Window windows[] = {
        {3.5, 4.5, 4}, {7.5, 8.5, 8}, {15.0, 17.0, 16}, {31.0, 33.0, 32}, {63.0, 65.0, 64}};
    for (const auto& w : windows)
        if (beats >= w.from && beats <= w.to)
            return w.beats;
    return static_cast<int> (std::max (1.0, std::round (beats)));
}

juce::String addressForLog (const juce::String& address)
{
    auto text = address.upToFirstOccurrenceOf ("?", false, false).upToFirstOccurrenceOf ("#", false, false);
    const int scheme = text.indexOf ("://");
    if (scheme >= 0)
    {
        const int authorityStart = scheme + 3;
        int authorityEnd = text.indexOfChar (authorityStart, '/');
        if (authorityEnd < 0)
            authorityEnd = text.length();
        const int at = text.substring (authorityStart, authorityEnd).lastIndexOfChar ('@');
        if (at >= 0)
            text = text.substring (0, authorityStart) + text.substring (authorityStart + at + 1);
    }
    return text;
}

juce::File stageSoundWav (SuiteState& state, const juce::String& soundId, const juce::String& title,
                          const juce::String& source, double bpm, const juce::String& category,
                          juce::AudioFormatManager* formats, const juce::File& uiFolder, SoundByteCache& cache,
                          const juce::MemoryBlock* downloaded, const std::function<bool()>& stopRequested)
{
    const auto folder = state.getSamplesDirectory();
    // Where the sound would go as things stand; the write itself is published under the
    // sound's own or next free name, never over a file of another sound or of unknown content.
    const auto target = soundWavWriteTargetIn (folder, soundId, title);

    bool isLoop = bpm > 20.0;
    if (category.containsIgnoreCase ("loop"))
        isLoop = true;
    else if (category.containsIgnoreCase ("one-shot"))
        isLoop = false;

    appendDiagnosticLog ("Staging drag audio from: " + addressForLog (source) + " to: " + target.getFullPathName());

    bool compressed = !(source.containsIgnoreCase (".wav") || source.containsIgnoreCase (".flac") ||
                        source.containsIgnoreCase (".aif"));

    juce::MemoryBlock bytes;
    if (downloaded != nullptr)
        bytes = *downloaded;
    else if (isWebAddress (source))
        downloadSoundBody (source, mediaHostOnly (state), stagingConnectionTimeoutMs,
                           static_cast<juce::int64> (maximumSoundFileBytes), bytes, stopRequested);

    if (bytes.getSize() <= minimumSoundFileBytes)
        fetchSoundBytes (soundId, source, uiFolder, mediaHostOnly (state), bytes, compressed, cache, nullptr,
                         stopRequested);
    if (bytes.getSize() <= minimumSoundFileBytes)
        return target;

    juce::AudioFormatManager basicFormats;
    if (formats == nullptr)
    {
        basicFormats.registerBasicFormats();
        formats = &basicFormats;
    }

    juce::File published;
    try
    {
        published = writeStagedWav (folder, soundId, title, bytes, compressed, isLoop, bpm, *formats);
    }
    catch (const std::exception&)
    {
        // Out of memory while decoding: nothing is published.
    }
    return isValidWavFile (published) ? published : target;
}

juce::var downloadLoopWavs (SuiteState& state, const std::vector<LoopWavItem>& items, LoopDownloadHost* host,
                            const juce::File& uiFolder, SoundByteCache& cache, const platform::WorkerStop* stop)
{
    const auto folder = state.getSamplesDirectory();
    int downloadedCount = 0;
    juce::Array<juce::var> results;

    for (const auto& item : items)
    {
        if (stop != nullptr && stop->requested())
            break;

        auto result = resultObject (item.id);
        auto* object = result.getDynamicObject();
        object->setProperty ("ok", false);
        if (item.id.isEmpty())
        {
            results.add (result);
            continue;
        }

        // The file that holds this sound already; a download is published under the sound's
        // own or next free name: a file of its title's name that holds another sound, or one
        // the record knows nothing of, is never written over.
        const auto found = findSoundWavIn (folder, item.id, item.title);
        if (found == juce::File() && soundWavFileName (item.id, item.title).isEmpty())
        {
            results.add (result); // neither a title nor a catalog id gives it a name
            continue;
        }
        // A file of the sound's name that this plug-in did not write (the user's own, in a
        // folder of theirs) is never replaced: it serves as the sound, as it did before.
        const bool someoneElses = found != juce::File() && !WrittenWavs::isOurs (state, found);
        juce::File fetched;
        if (isWebAddress (item.wavUrl) && !someoneElses)
        {
            juce::MemoryBlock bytes;
            if (downloadSoundBody (item.wavUrl, mediaHostOnly (state), downloadConnectionTimeoutMs,
                                   static_cast<juce::int64> (maximumSoundFileBytes), bytes,
                                   [stop] { return stop != nullptr && stop->requested(); }) &&
                bytes.getSize() >= smallestResponseBytes)
            {
                if (isRiffWave (bytes))
                    fetched = saveWavResponse (folder, item.id, item.title, bytes);
                else if (const auto staged = stageSoundWav (state, item.id, item.title, item.wavUrl, 0.0, "loop",
                                                            nullptr, uiFolder, cache, &bytes);
                         isValidWavFile (staged) && SoundWavRecord::holderOf (staged) == item.id.trim())
                    fetched = staged;
            }
        }

        if (stop != nullptr && stop->requested())
            break;

        // A file left by an earlier download still serves when this one failed.
        const auto target = isValidWavFile (fetched) ? fetched : found;
        if (target == juce::File() || !isValidWavFile (target))
        {
            results.add (result);
            continue;
        }

        if (target == fetched)
            WrittenWavs::note (state, target);
        SoundWavRecord::claim (target, item.id, folder);
        state.addLocalWavToIndex (target.getFullPathName());
        ++downloadedCount;
        object->setProperty ("ok", true);
        object->setProperty ("localWavPath", target.getFullPathName());

        if (host != nullptr)
            host->swapSoundIntoLanes (item.id, target);
        results.add (result);
    }

    auto* reply = new juce::DynamicObject();
    reply->setProperty ("ok", true);
    reply->setProperty ("downloadedCount", downloadedCount);
    reply->setProperty ("results", results);
    return juce::var (reply);
}

void downloadUnlockedLoopWavs (const LibraryContext& context, const juce::Array<juce::var>& args,
                               platform::NativeFunctionCompletion completion)
{
    // The page learns of the reloaded lanes before it sees the reply.
    auto host = context.downloadHost;
    if (host != nullptr)
        completion = [host, done = std::move (completion)] (juce::var reply)
        {
            host->hostStateChanged();
            done (std::move (reply));
        };

    auto* state = &context.state;
    auto* cache = &context.byteCache;
    platform::replyFromWorker (context.workers, context.editor, std::move (completion),
                               [state, cache, host, uiFolder = context.uiFolder,
                                items = readLoopWavItems (args)] (const platform::WorkerStop& stop)
                               { return downloadLoopWavs (*state, items, host.get(), uiFolder, *cache, &stop); });
}
} // namespace deze::loops
