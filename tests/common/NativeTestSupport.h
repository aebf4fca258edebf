#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include "tools/catalog_service/CatalogService.h"

#include <cmath>
#include <initializer_list>
#include <memory>
#include <utility>

namespace deze::test
{
/** Runs the message loop for `ms` milliseconds (worker replies arrive through it). */
inline void pumpMessages (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

/** The one answer of a native call, and how many state pushes came before it. */
struct NativeAnswer
{
    juce::var reply;
    bool answered = false;
    int pushesBefore = -1;
};

/** Runs the message loop until the call is answered (at most `ms` milliseconds). */
inline void waitForAnswer (const NativeAnswer& answer, int ms = 20000)
{
    for (int waited = 0; waited < ms && !answer.answered; waited += 10)
        pumpMessages (10);
}

/** A stereo 24-bit WAV file's bytes: a sine at `frequency` and half level, `seconds` long. */
inline juce::MemoryBlock sineWavBytes (double seconds, double rate, float frequency)
{
    juce::AudioBuffer<float> buffer (2, (int) (seconds * rate));
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (
                c, i, 0.5f * std::sin (2.0f * juce::MathConstants<float>::pi * frequency * (float) i / (float) rate));
    juce::MemoryBlock block;
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::MemoryOutputStream (block, false), rate, 2, 24, {}, 0));
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    }
    return block;
}

/** A page argument object with the properties in the order given. */
inline juce::var pageObject (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [key, value] : properties)
        o->setProperty (key, value);
    return juce::var (o);
}
/** Sound files served by a local catalog service on 127.0.0.1 from a temporary folder. */
struct ServedSoundFiles
{
    juce::TemporaryFile folderHolder;
    juce::File folder = folderHolder.getFile();
    tools::CatalogService service;

    /** Creates the folder and starts the service; false (with `error`) when it cannot. */
    bool start (std::string& error)
    {
        folder.createDirectory();
        service.setSoundsFolder (folder.getFullPathName().toStdString());
        return service.start ("127.0.0.1", 0, &error);
    }

    ~ServedSoundFiles()
    {
        service.stop();
        folder.deleteRecursively();
    }

    /** Writes `bytes` as the served file `name` (held back `delayMs` before each response)
        and returns its address. */
    juce::String serve (const juce::String& name, const juce::MemoryBlock& bytes, int delayMs = 0)
    {
        folder.getChildFile (name).replaceWithData (bytes.getData(), bytes.getSize());
        if (delayMs > 0)
        {
            tools::ServedFault fault;
            fault.delayMs = delayMs;
            service.setFault ("/sounds/" + name.toStdString(), fault);
        }
        return juce::String (service.baseUrl()) + "/sounds/" + name;
    }
};
} // namespace deze::test
