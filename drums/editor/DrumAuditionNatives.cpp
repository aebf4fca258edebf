#include "drums/editor/DrumSoundFiles.h"
#include "drums/editor/DrumSoundNatives.h"
#include "drums/plugin/DezeKitsAudioProcessor.h"
#include "drums/plugin/KitJsonValues.h"
#include "platform/workers/ReplyFromWorker.h"
#include "suite/audio/Mp3Delays.h"
#include "suite/audio/SoundHeaderChecks.h"
#include "suite/catalog/SoundWavName.h"
#include "suite/plugin/RequestValues.h"

#include <algorithm>
#include <utility>

namespace deze::drums
{
namespace
{
using Args = juce::Array<juce::var>;
using Completion = platform::NativeFunctionCompletion;

constexpr float defaultAuditionVolume = 0.85f;
constexpr double maximumPreviewSeconds = 20.0;
constexpr size_t minimumAuditionBytes = 64;

struct AuditionRequest
{
    juce::String id, title, audioUrl, localWavPath;
    float volume = defaultAuditionVolume;
};

AuditionRequest readAuditionRequest (const juce::var& object)
{
    AuditionRequest r;
    auto* o = object.getDynamicObject();
    const auto text = [o] (const char* key)
    {
        auto* v = kitjson::find (*o, key);
        return v != nullptr ? soundIdText (*v) : juce::String();
    };
    r.id = text ("id");
    r.title = text ("title");
    r.audioUrl = text ("audioUrl");
    r.localWavPath = text ("localWavPath");
    if (auto* v = kitjson::find (*o, "volume"))
        r.volume = kitjson::clampedNumber (*v, 0.0f, 1.0f);
    return r;
}

/** Decodes the first 20 s of `bytes` into the audition voice and starts it from its first
    frame. A job of the worker group: holds decodeMutex while decoding and engineLock only
    for the swap; the previous preview's audio is freed after it. */
bool startPreview (DezeKitsAudioProcessor& p, const juce::MemoryBlock& bytes, bool compressed, float volume)
{
    if (bytes.getSize() < minimumAuditionBytes)
        return false;

    const std::lock_guard<std::mutex> decodeHold (p.decodeMutex);
    auto reader = createCheckedSoundReader (p.formatManager, bytes, compressed);
    if (reader == nullptr || reader->lengthInSamples < 1)
        return false;

    // The preview plays at the source's own rate, as a lane does; only a missing rate is
    // taken as 44100.
    const double sourceRate = reader->sampleRate > 0.0 ? reader->sampleRate : 44100.0;
    const int frames =
        (int) std::min<juce::int64> (reader->lengthInSamples, (juce::int64) (sourceRate * maximumPreviewSeconds));
    juce::AudioBuffer<float> decoded;
    if (frames < 1 || !readSoundAsStereo (*reader, frames, decoded, false))
        return false;
    // An MP3's delays are cut as from a lane's sound, so the preview starts as the lane will.
    removeDecodedMp3Delays (*reader, bytes, decoded);
    reader.reset();

    if (!p.alive->load())
        return false;
    {
        const EngineLock::ScopedHold hold (p.engineLock);
        auto& voice = p.browserAudition;
        voice.playing = false;
        std::swap (voice.buffer, decoded);
        voice.sampleRate = sourceRate;
        voice.position = 0.0;
        voice.volume = volume;
        voice.active = true;
        voice.playing = true;
    }
    return true; // the previous buffer (now in `decoded`) is freed here, outside the lock
}
} // namespace

void addAuditionNatives (NativeBodies& bodies, const DrumSoundNativeContext& context)
{
    auto* state = &context.state;
    auto* processor = &context.processor;
    juce::Component::SafePointer<juce::Component> editor (&context.editor);

    bodies["playBrowserAudition"] = [state, processor, editor] (const Args& args, Completion done)
    {
        if (args.isEmpty() || args[0].getDynamicObject() == nullptr)
        {
            done (false);
            return;
        }
        if (editor == nullptr)
            return;
        platform::replyFromWorker (
            processor->workers, *editor, std::move (done),
            [state, processor, request = readAuditionRequest (args[0])] (const platform::WorkerStop& stop) -> juce::var
            {
                juce::MemoryBlock bytes;
                bool compressed = true;
                juce::String cause;
                // A preview that does not start says why, for the page's error line.
                const auto failed = [] (const juce::String& why) {
                    return makeObject ({{"ok", false}, {"error", why}});
                };
                if (!fetchSoundBytes (*state, request.id, request.audioUrl, request.localWavPath, bytes, compressed,
                                      request.title, nullptr, &processor->pageTransfers, &cause))
                    return failed (cause.isNotEmpty() ? cause : juce::String ("the sound has no file and no address"));
                if (stop.requested())
                    return false;
                if (!startPreview (*processor, bytes, compressed, request.volume))
                {
                    forgetUndecodedSound (request.id, request.audioUrl, drumSoundCache());
                    return failed ("the file is not a sound file the plug-in can read");
                }
                return true;
            });
    };

    // The voice's playing state is a plain field of the locked engine state: it changes
    // under a short hold of engineLock, never while the audio thread renders the preview.
    bodies["stopBrowserAudition"] = [processor] (const Args&, Completion done)
    {
        {
            const EngineLock::ScopedHold hold (processor->engineLock);
            processor->browserAudition.playing = false;
            processor->browserAudition.position = 0.0;
        }
        done (true);
    };
}
} // namespace deze::drums
