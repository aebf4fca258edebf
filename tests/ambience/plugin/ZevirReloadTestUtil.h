#pragma once

// Saved layers, restored states and a local media service for the tests of the layer
// reload that follows a restore.

#include "ambience/plugin/DezeZevirAudioProcessor.h"
#include "suite/state/JsonFile.h"
#include "suite/state/SuiteState.h"
#include "tools/catalog_service/CatalogService.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace deze::test
{
/** A saved layer object holding only what a reload reads. */
inline juce::var savedLayer (int index, const juce::String& soundId, const juce::String& localWavPath,
                             const juce::String& audioUrl, bool isLoaded = true)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("index", index);
    o->setProperty ("isLoaded", isLoaded);
    o->setProperty ("soundId", soundId);
    o->setProperty ("title", "Sound " + soundId);
    o->setProperty ("role", "texture");
    o->setProperty ("packTitle", "Pack");
    o->setProperty ("labelName", "Label");
    o->setProperty ("audioUrl", audioUrl);
    o->setProperty ("localWavPath", localWavPath);
    o->setProperty ("rootMidiNote", 57);
    return o;
}

/** A state text holding only the given "layers". */
inline juce::String stateWithLayers (std::initializer_list<juce::var> layers)
{
    auto* state = new juce::DynamicObject();
    state->setProperty ("layers", juce::Array<juce::var> (layers));
    return deze::JsonFile::toJsonLine (juce::var (state));
}

inline bool hasSound (DezeZevirAudioProcessor& p, int layer)
{
    const juce::SpinLock::ScopedLockType lock (p.engineLock);
    return p.layers[(size_t) layer].isLoaded && p.layers[(size_t) layer].sampleBuffer->getNumSamples() > 0;
}

inline juce::String layerText (DezeZevirAudioProcessor& p, int layer, juce::String deze::ambience::ZevirLayer::*field)
{
    const juce::SpinLock::ScopedLockType lock (p.engineLock);
    return p.layers[(size_t) layer].*field;
}

/** A local catalog service on 127.0.0.1 serving `soundsFolder`. With `asMediaHost` (the
    default) it becomes the module's media endpoint, the one host restores may download from. */
struct MediaService
{
    deze::tools::CatalogService service;
    explicit MediaService (const juce::File& soundsFolder, bool asMediaHost = true)
    {
        service.setSoundsFolder (soundsFolder.getFullPathName().toStdString());
        std::string error;
        EXPECT_TRUE (service.start ("127.0.0.1", 0, &error)) << error;
        if (asMediaHost)
            deze::SuiteState::instance().setMediaEndpoint (service.baseUrl());
    }
    juce::String url (const juce::String& name) const { return juce::String (service.baseUrl()) + "/sounds/" + name; }
};
} // namespace deze::test
