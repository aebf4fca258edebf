#include "ambience/editor/ZevirSystemNatives.h"

#include "ambience/editor/ZevirWavFetch.h"
#include "platform/workers/ReplyFromWorker.h"
#include "suite/catalog/LocalSoundFiles.h"
#include "suite/editor/HttpRequestNative.h"

#include <variant>

namespace deze::ambience
{
namespace
{
using Args = juce::Array<juce::var>;
using Completion = platform::NativeFunctionCompletion;

constexpr int httpConnectionTimeoutMs = 15000;

juce::String firstText (const Args& args)
{
    return args.isEmpty() ? juce::String() : args.getReference (0).toString();
}

// A path from the page names something only when it is absolute: a relative one would
// depend on the host's working folder.
juce::File absoluteFile (const juce::String& path)
{
    return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
}

void nativeHttpRequest (platform::WorkerGroup& workers, juce::Component& editor, const Args& args, Completion done)
{
    auto read = readInstrumentPageHttpRequest (args);
    if (auto* answer = std::get_if<juce::var> (&read))
        return done (*answer);

    HttpRequestLimits limits;
    limits.connectionTimeoutMs = httpConnectionTimeoutMs;
    platform::replyFromWorker (
        workers, editor, std::move (done),
        [request = std::get<PageHttpRequest> (std::move (read)), limits] (const platform::WorkerStop& stop)
        { return instrumentPageHttpReply (exchangePageHttpRequest (request, limits, &stop)); });
}
} // namespace

juce::File soundFileToReveal (const juce::File& samplesFolder, const juce::String& localWavPath,
                              const juce::String& title, const juce::String& id)
{
    if (const auto given = absoluteFile (localWavPath); given != juce::File() && given.existsAsFile())
        return given;
    if (samplesFolder == juce::File())
        return {};

    // The id's name stands in only when the title gives none.
    const bool titleNames = juce::File::createLegalFileName (title.replace (" ", "_")).isNotEmpty();
    if (titleNames || id.isNotEmpty())
        if (const auto wav = localWavPathFor (samplesFolder, id, title); wav.existsAsFile())
            return wav;
    return samplesFolder;
}

platform::BridgeOptions withZevirSystemNatives (const platform::BridgeOptions& options,
                                                const ZevirSystemNativeContext& context)
{
    auto* workers = &context.workers;
    auto* editor = &context.editor;
    const auto samplesFolder = context.samplesFolder;
    const auto reveal = context.revealInFileManager;
    const auto show = [reveal] (const juce::File& file)
    {
        if (reveal && file != juce::File() && (file.isDirectory() || file.existsAsFile()))
            reveal (file);
    };

    return options
        .withNativeFunction ("nativeHttpRequest", [workers, editor] (const Args& args, Completion done)
                             { nativeHttpRequest (*workers, *editor, args, std::move (done)); })
        .withNativeFunction ("openFolderInOs",
                             [samplesFolder, show] (const Args& args, Completion done)
                             {
                                 const auto text = firstText (args);
                                 if (text.isEmpty())
                                     show (samplesFolder ? samplesFolder() : juce::File());
                                 else
                                     show (absoluteFile (text));
                                 done (true);
                             })
        .withNativeFunction ("revealSoundInExplorer",
                             [samplesFolder, show] (const Args& args, Completion done)
                             {
                                 juce::String localWavPath, title, id;
                                 const auto* request = args.isEmpty() || args.getReference (0).isArray()
                                                           ? nullptr
                                                           : args.getReference (0).getDynamicObject();
                                 if (request != nullptr)
                                 {
                                     localWavPath = request->getProperty ("localWavPath").toString();
                                     title = request->getProperty ("title").toString();
                                     id = pageSoundIdText (request->getProperty ("id"));
                                 }
                                 else
                                 {
                                     localWavPath = firstText (args);
                                 }
                                 const auto samples = samplesFolder ? samplesFolder() : juce::File();
                                 show (soundFileToReveal (samples, localWavPath, title, id));
                                 done (true);
                             })
        .withNativeFunction ("openExternalUrl", [open = context.openAddress] (const Args& args, Completion done)
                             { openExternalUrl (open, args, std::move (done)); });
}
} // namespace deze::ambience
