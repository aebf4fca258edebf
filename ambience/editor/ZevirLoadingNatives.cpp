/*
 * Turns the page's requests to load layer sounds or preview one into numbered work on the
 * processor's workers, and their results into replies. A native checks its argument, takes a
 * request number and builds its fetch limits before the worker starts; the worker then fetches the
 * bytes and hands them to the processor together with that number. Layer loads go through one
 * routine that walks the request and its fallbacks, whether they come singly or as a batch. The
 * number ties the parts together: the processor uses it to drop work that a later request has
 * replaced, so it must be taken in the order the page asked.
 */
#include "ambience/editor/ZevirLoadingNatives.h"
#include "suite/state/MediaHostRule.h"

#include "ambience/plugin/DezeZevirAudioProcessor.h"
#include "platform/workers/ReplyFromWorker.h"
#include "suite/plugin/RequestValues.h"
#include "suite/state/SuiteState.h"

#include <future>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

namespace deze::ambience
{
namespace
{
using Args = juce::Array<juce::var>;
using Completion = platform::NativeFunctionCompletion;

constexpr int maximumFallbacks = 6;
constexpr std::size_t minimumSoundBytes = 64; // fewer bytes are never a sound
// Applies to each candidate by itself: a fallback without "rootMidiNote" gets 60, not the note of
// the request it stands in for.
constexpr int defaultRootNote = 60;
constexpr double defaultAuditionVolume = 0.85;

// makeLayerReply walks this list in step with an array of the result's fields, so a key added or
// moved here must be added or moved there as well.
const char* const soundKeys[] = {"id", "title", "packTitle", "labelName", "audioUrl", "localWavPath"};

// The sound keys of one candidate, read from the request object or a fallback element.
struct Candidate
{
    // The order matters: from() fills these by position, so swapping two names would silently swap
    // their contents.
    juce::String id, title, packTitle, labelName, audioUrl, localWavPath;
    int rootNote = defaultRootNote;

    static Candidate from (const juce::DynamicObject& object)
    {
        const auto text = [&] (const char* key) { return valueOr (&object, key).toString(); };
        Candidate c{text ("id"),        text ("title"),    text ("packTitle"),
                    text ("labelName"), text ("audioUrl"), text ("localWavPath")};
        // Only a missing key keeps the default; a key that is present is converted whatever it
        // holds.
        if (object.hasProperty ("rootMidiNote"))
            c.rootNote = varToInt (object.getProperty ("rootMidiNote"));
        return c;
    }
};

// The request object first, then the objects among the first six fallback elements (the
// others still count towards the six).
std::vector<Candidate> candidatesOf (const juce::DynamicObject& request)
{
    // The request itself makes the list at least one long. With eight fallbacks of which the
    // second is a text, elements 0 to 5 are looked at and five of them are kept, giving six
    // candidates; elements 6 and 7 are not reached.
    std::vector<Candidate> list{Candidate::from (request)};
    if (const auto* fallbacks = request.getProperty ("fallbacks").getArray())
        for (int i = 0; i < std::min (maximumFallbacks, fallbacks->size()); ++i)
            if (const auto* object = fallbacks->getReference (i).getDynamicObject())
                list.push_back (Candidate::from (*object));
    return list;
}

juce::var floatsToVar (const std::vector<float>& values)
{
    // The values are widened to double because that is the floating-point type a var holds.
    juce::Array<juce::var> list;
    list.ensureStorageAllocated ((int) values.size());
    for (const auto v : values)
        list.add ((double) v);
    return list;
}

// Why a candidate's bytes could not be had, in words a musician reads.
juce::String fetchFailureOf (const Candidate& c, const SoundFetchLimits& limits, const juce::String& cause)
{
    // The checks run from what the candidate lacks to what went wrong on the way. A candidate with
    // both a path and an address is past the first two, so it is explained by its address or by
    // the download's cause, not by its file.
    if (c.audioUrl.isEmpty() && c.localWavPath.isEmpty())
        return "the sound names neither a file nor a download address";
    if (c.audioUrl.isEmpty())
        return "its file is not a readable sound file inside the samples folder";
    // An empty isPermittedAddress sets no host limit here, so it must be tested before it is
    // called.
    if (!isWebSoundAddress (c.audioUrl) ||
        (limits.policy.isPermittedAddress && !limits.policy.isPermittedAddress (c.audioUrl)))
        return "its address is not on the catalog's media host, so it is not downloaded";
    // The download's own cause: the media host's status, a host not reached, a short answer.
    if (cause.isNotEmpty())
        return cause;
    // Names only the host, since this text is shown to the user and the full address would not
    // help them.
    return "the media host " + juce::URL (c.audioUrl).getDomain() + " did not send the sound";
}

// A preview that did not start answers why, so the page can say it: the media host's
// status, a host not reached, or bytes that are not a sound.
juce::var auditionFailure (const juce::String& why)
{
    return makeObject ({{"ok", false}, {"error", why}});
}

constexpr auto undecodableAuditionText = "what arrived is not audio the plug-in can read (WAV, AIFF, FLAC, Ogg or MP3)";

int layerIndexOf (const juce::var& request)
{
    // A request without "layerIndex" means layer 0. The number is not range-checked here, which is
    // why the loader tests it again before it blames the bytes.
    return varToInt (valueOr (request.getDynamicObject(), "layerIndex", 0));
}

// Everything a load needs from the message thread: the page's requests and their numbers.
struct LoadOrder
{
    juce::var request;
    int layerIndex = 0;
    std::uint64_t pageRequest = 0;
};

// The worker gets its own deep copy of the page's request: nothing it reads is shared with
// the message thread.
LoadOrder numberLoad (DezeZevirAudioProcessor& processor, const juce::var& request)
{
    const int layer = layerIndexOf (request);
    // Taking the number here rather than on the worker makes the order of the page's calls count,
    // not the order in which downloads happen to finish.
    return {request.clone(), layer, processor.beginLayerLoadRequest (layer)};
}
} // namespace

LayerLoadResult loadLayerWithFallbacks (DezeZevirAudioProcessor& processor, const juce::var& request,
                                        std::uint64_t pageRequest, const SoundFetchLimits& limits,
                                        const std::function<bool()>& stopped)
{
    LayerLoadResult result;
    const auto* object = request.getDynamicObject();
    // This result has no failure text, so the reply made from it says "ok" false without an
    // "error".
    if (object == nullptr || request.isArray())
        return result;

    const int layerIndex = layerIndexOf (request);
    const auto role = valueOr (object, "role").toString();
    const double asked = (double) valueOr (object, "minDurationSec", 0.0);
    // A negative, infinite or NaN minimum counts as none. The finite test is needed because an
    // infinite value would pass the comparison and refuse every sound.
    const double minimum = std::isfinite (asked) && asked > 0.0 ? asked : 0.0;

    // Layer, role and request number are those of the request for every candidate; a "role" or
    // "minDurationSec" inside a fallback is not read. The duration is reset first so that, after a
    // refusal, a value above 0 can only come from this candidate.
    const auto install = [&] (const Candidate& c, const juce::MemoryBlock& bytes, bool tryMp3, double minSeconds,
                              double& duration, WaveformOverview& overview)
    {
        duration = 0.0;
        return processor.loadLayerFromAudio (layerIndex, bytes, tryMp3, c.id, c.title, role, c.packTitle, c.labelName,
                                             c.audioUrl, c.localWavPath, c.rootNote, false, &duration, &overview,
                                             minSeconds, 0, pageRequest);
    };
    // Records the candidate that landed, which may be a fallback, so that the reply names the
    // sound the layer really holds and not the one first asked for.
    const auto succeed = [&] (const Candidate& c, double duration, WaveformOverview&& overview)
    {
        result.ok = true;
        result.duration = duration;
        result.overview = std::move (overview);
        result.id = c.id;
        result.title = c.title;
        result.packTitle = c.packTitle;
        result.labelName = c.labelName;
        result.audioUrl = c.audioUrl;
        result.localWavPath = c.localWavPath;
    };

    // The longest candidate that decoded but was refused (its duration strictly longer than
    // any before it), kept for the last resort.
    struct Rejected
    {
        // Points into `candidates`, so that vector must not grow or be reordered once the loop has
        // begun.
        const Candidate* candidate = nullptr;
        juce::MemoryBlock bytes;
        bool tryMp3 = false;
        // Starts below 0, so a candidate refused with duration 0 is kept too, until a longer one
        // takes its place.
        double duration = -1.0;
    } best;

    const auto candidates = candidatesOf (*object);
    for (const auto& c : candidates)
    {
        // `stopped` may be empty, as its default is, so it is tested before the call.
        if (stopped && stopped())
            return result;
        juce::MemoryBlock bytes;
        bool tryMp3 = false;
        // Keeps the first reason only: the first candidate is the sound the page asked for, and a
        // later fallback's trouble would mislead.
        const auto noteFailure = [&result] (const juce::String& why)
        {
            if (result.failure.isEmpty())
                result.failure = why;
        };
        juce::String cause;
        if (!fetchSoundFile (c.id, c.audioUrl, c.localWavPath, bytes, tryMp3, limits, SoundFileCache::forModule(),
                             nullptr, &cause))
        {
            // A candidate without bytes goes no further, so it can never become the last resort.
            noteFailure (fetchFailureOf (c, limits, cause));
            continue;
        }

        double duration = 0.0;
        WaveformOverview overview;
        if (install (c, bytes, tryMp3, minimum, duration, overview))
        {
            succeed (c, duration, std::move (overview));
            return result;
        }
        // Bytes that are no sound are never served again from the cache (a layer number that
        // installs nothing says nothing of them).
        if (duration <= 0.0 && layerIndex >= 0 && layerIndex < DezeZevirAudioProcessor::numLayers)
            forgetUndecodedSound (c.id, c.audioUrl);
        // A duration above 0 shows that the bytes were decoded and then refused. With a minimum of
        // 8 the text reads "8.0 s".
        noteFailure (duration > 0.0 ? "it is shorter or sparser than the " + juce::String (minimum, 1) +
                                          " s of sound its role needs"
                                    : juce::String ("its file is not audio the plug-in can read (WAV, AIFF, FLAC, "
                                                    "Ogg Vorbis or MP3)"));
        // Must stay the last use of `bytes`, which are moved away here. The strict comparison lets
        // the earlier candidate win a tie: with a minimum of 8 s and candidates of 3, 5 and 5 s,
        // the second is kept and installed below.
        if (duration > best.duration)
            best = {&c, std::move (bytes), tryMp3, duration};
    }

    // No candidate met the minimum: the longest one found is better than nothing.
    if (best.candidate != nullptr && best.bytes.getSize() >= minimumSoundBytes && !(stopped && stopped()))
    {
        // Fresh variables, and a minimum of 0.0, so the length that caused the refusal no longer
        // counts. If this install fails as well, the reason noted in the loop stands.
        double duration = 0.0;
        WaveformOverview overview;
        if (install (*best.candidate, best.bytes, best.tryMp3, 0.0, duration, overview))
            succeed (*best.candidate, duration, std::move (overview));
    }
    // Success at this point means the last resort landed, and its first refusal had already left a
    // reason that must not outlive it.
    if (result.ok)
        result.failure = {};
    else if (result.failure.isEmpty())
        result.failure = "the load was stopped";
    return result;
}

void computeWaveformPeaks (juce::DynamicObject* reply, const WaveformOverview& overview)
{
    if (reply == nullptr)
        return;
    reply->setProperty ("peaks", floatsToVar (overview.peaks));
    reply->setProperty ("peaksMin", floatsToVar (overview.peaksMin));
    reply->setProperty ("peaksMax", floatsToVar (overview.peaksMax));
    reply->setProperty ("peaksRms", floatsToVar (overview.peaksRms));
}

juce::var makeLayerReply (int layerIndex, const LayerLoadResult& result, bool batchEntry)
{
    auto* reply = new juce::DynamicObject();
    // A DynamicObject keeps its properties in the order they were set, so the two tests around
    // "ok" only decide the place of "layerIndex", which is set once either way.
    if (batchEntry)
        reply->setProperty ("layerIndex", layerIndex);
    reply->setProperty ("ok", result.ok);
    if (!batchEntry)
        reply->setProperty ("layerIndex", layerIndex);
    // A failed load still carries a number here, so the page can read "duration" without checking
    // for it.
    reply->setProperty ("duration", result.ok ? result.duration : 0.0);
    if (result.ok)
    {
        // Must list the fields in the order of soundKeys: the loop pairs them by index and takes
        // its length from the keys.
        const juce::String* values[] = {&result.id,        &result.title,    &result.packTitle,
                                        &result.labelName, &result.audioUrl, &result.localWavPath};
        for (size_t i = 0; i < std::size (soundKeys); ++i)
            reply->setProperty (soundKeys[i], *values[i]);
        computeWaveformPeaks (reply, result.overview);
    }
    else if (result.failure.isNotEmpty())
        reply->setProperty ("error", result.failure);
    return juce::var (reply);
}

platform::BridgeOptions withZevirLoadingNatives (const platform::BridgeOptions& options,
                                                 const ZevirLoadingNativeContext& context)
{
    // The natives keep these pointers and run long after this call, so the processor and the
    // editor must outlive the registered options. The context itself is not kept.
    auto* processor = &context.processor;
    auto* editor = &context.editor;
    // Copied, because the lambdas below outlive the reference to the context.
    const auto samplesFolder = context.samplesFolder;

    // The page's sounds: a local file only inside the samples folder, downloads only from
    // the catalog's media host, cut off by the processor's teardown.
    const auto limitsNow = [processor, samplesFolder]
    {
        // Built anew for each request, before its worker starts, so a changed samples folder or
        // media host applies from the next request on, while work under way keeps the limits it
        // began with.
        SoundFetchLimits limits;
        if (samplesFolder)
            limits.samplesFolder = samplesFolder();
        limits.canceller = &processor->pageTransfers;
        limits.policy = mediaHostOnly (SuiteState::instance());
        return limits;
    };

    return options
        .withNativeFunction ("loadLayerSound",
                             [processor, editor, limitsNow] (const Args& args, Completion done)
                             {
                                 const auto* request = firstObjectArgument (args);
                                 if (request == nullptr || args.getReference (0).isArray())
                                     return done (false);
                                 // The number must be taken before the work is queued; a later
                                 // load of the same layer then supersedes this one even if it
                                 // finishes first.
                                 const auto order = numberLoad (*processor, args.getReference (0));
                                 const auto limits = limitsNow();
                                 platform::replyFromWorker (
                                     processor->workers, *editor, std::move (done),
                                     [processor, order, limits] (const platform::WorkerStop& stop)
                                     {
                                         const auto result =
                                             loadLayerWithFallbacks (*processor, order.request, order.pageRequest,
                                                                     limits, [&stop] { return stop.requested(); });
                                         return makeLayerReply (order.layerIndex, result, false);
                                     });
                             })
        .withNativeFunction (
            "loadSceneLayersBatch",
            [processor, editor, limitsNow] (const Args& args, Completion done)
            {
                const auto* elements = args.isEmpty() ? nullptr : args.getReference (0).getArray();
                if (elements == nullptr)
                    return done (false);
                // Numbered in array order on the message thread: of two elements for one layer
                // the later one wins.
                std::vector<LoadOrder> orders;
                // Elements that are not objects are skipped, so the reply can be shorter than the
                // array. For an object for layer 2, a text and an object for layer 0 there are two
                // entries, and the page matches them by "layerIndex", not by position.
                for (const auto& element : *elements)
                    if (element.getDynamicObject() != nullptr && !element.isArray())
                        orders.push_back (numberLoad (*processor, element));
                const auto limits = limitsNow();
                platform::replyFromWorker (
                    processor->workers, *editor, std::move (done),
                    [processor, orders, limits] (const platform::WorkerStop& stop)
                    {
                        // The tasks share this function and the limits by reference. Both must be
                        // declared before `tasks`, so that leaving early destroys the futures, and
                        // waits for their threads, while these still exist.
                        const std::function<bool()> stopped = [&stop] { return stop.requested(); };
                        const auto run = [processor, &limits, &stopped] (const LoadOrder& order) {
                            return loadLayerWithFallbacks (*processor, order.request, order.pageRequest, limits,
                                                           stopped);
                        };

                        // Every slot gets its own thread before any is awaited; all are awaited
                        // before this worker returns, so none outlives the processor.
                        std::vector<std::future<LayerLoadResult>> tasks;
                        for (const auto& order : orders)
                        {
                            try
                            {
                                // The launch policy is explicit because the default one may defer
                                // a task, which would make the downloads run one after another.
                                // `order` is passed by reference, which holds because `orders`
                                // does not change while the tasks run.
                                tasks.push_back (std::async (std::launch::async, run, std::cref (order)));
                            }
                            catch (const std::system_error&)
                            {
                                // No thread to be had: this slot runs when it is awaited.
                                tasks.push_back (std::async (std::launch::deferred, run, std::cref (order)));
                            }
                        }
                        juce::Array<juce::var> replies;
                        // Waiting in array order keeps the replies in that order, whichever slot
                        // finishes first. A deferred slot does its whole load inside get(), on
                        // this worker.
                        for (size_t i = 0; i < tasks.size(); ++i)
                            replies.add (makeLayerReply (orders[i].layerIndex, tasks[i].get(), true));
                        return juce::var (replies);
                    });
            })
        .withNativeFunction (
            "playBrowserAudition",
            [processor, editor, limitsNow] (const Args& args, Completion done)
            {
                const auto* request = firstObjectArgument (args);
                if (request == nullptr || args.getReference (0).isArray())
                    return done (false);
                const auto id = valueOr (request, "id").toString();
                const auto audioUrl = valueOr (request, "audioUrl").toString();
                const auto localWavPath = valueOr (request, "localWavPath").toString();
                const auto volume = (float) (double) valueOr (request, "volume", defaultAuditionVolume);
                // Taken before the worker starts, so that a preview asked for later makes this one
                // outdated however long its download takes.
                const auto number = processor->beginAuditionRequest();
                const auto limits = limitsNow();
                // Everything is captured by value, as this function returns before the worker has
                // finished.
                platform::replyFromWorker (processor->workers, *editor, std::move (done),
                                           [=] (const platform::WorkerStop& stop)
                                           {
                                               juce::MemoryBlock bytes;
                                               bool tryMp3 = false;
                                               juce::String failure;
                                               if (!fetchSoundFile (id, audioUrl, localWavPath, bytes, tryMp3, limits,
                                                                    SoundFileCache::forModule(), nullptr, &failure))
                                                   return auditionFailure (failure);
                                               // The fetch may have taken long, so the stop is
                                               // looked at again before a sound is started.
                                               if (stop.requested())
                                                   return juce::var (false);
                                               if (processor->playAuditionFromBytes (bytes, tryMp3, volume, number))
                                                   return juce::var (true);
                                               // A newer preview or a stop came first: no fault to name.
                                               if (processor->auditionRequests.load() != number)
                                                   return juce::var (false);
                                               // Reached only while this preview is still the
                                               // current one, so the refusal is put down to the
                                               // bytes. Dropping them lets the next try fetch the
                                               // sound again instead of meeting the same bytes in
                                               // the cache.
                                               forgetUndecodedSound (id, audioUrl);
                                               return auditionFailure (undecodableAuditionText);
                                           });
            })
        .withNativeFunction ("stopBrowserAudition",
                             [processor] (const Args&, Completion done)
                             {
                                 // Needs no worker, as nothing is fetched or decoded, so the page
                                 // has its answer at once.
                                 processor->stopAudition();
                                 done (true);
                             });
}
} // namespace deze::ambience
