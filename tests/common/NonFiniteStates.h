#pragma once

// Damaged copies of a plug-in state in which values are not finite numbers ("nan", "inf",
// "-inf", 1e39, which is infinite as a float), and the check that a built bundle renders
// finite audio with each of them and again after the clean state is restored.

#include "suite/state/JsonFile.h"
#include "tools/testhost/PluginHost.h"
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace deze::test
{
/** The texts put in place of a value. */
inline const std::vector<juce::String>& nonFiniteTexts()
{
    static const std::vector<juce::String> texts{"nan", "inf", "-inf", "1e39"};
    return texts;
}

/** One damaged state: which value was replaced, by what, and the state's text. */
struct DamagedState
{
    juce::String where, text;
};

/** For a parameter tree as XML text: one copy per PARAM element and non-finite text, with
    that element's value replaced, and one with the element renamed and its value "nan". */
inline std::vector<DamagedState> damageEachXmlParameter (const juce::String& xmlText)
{
    std::vector<DamagedState> damaged;
    const auto clean = juce::parseXML (xmlText);
    if (clean == nullptr)
        return damaged;
    for (int i = 0; i < clean->getNumChildElements(); ++i)
    {
        if (!clean->getChildElement (i)->hasTagName ("PARAM"))
            continue;
        for (const auto& text : nonFiniteTexts())
        {
            juce::XmlElement copy (*clean);
            auto* param = copy.getChildElement (i);
            param->setAttribute ("value", text);
            damaged.push_back ({param->getStringAttribute ("id") + " = " + text, copy.toString()});
        }
        // The parameter tree takes a value by its id from an element of any name.
        juce::XmlElement copy (*clean);
        auto* param = copy.getChildElement (i);
        param->setTagName ("P");
        param->setAttribute ("value", "nan");
        damaged.push_back ({param->getStringAttribute ("id") + " = nan in an element named P", copy.toString()});
    }
    return damaged;
}

namespace detail
{
// Calls `visit` for every number held by an object property, below `value`, with its path;
// array indices read "*", so a key that every lane or layer has is one path.
inline void visitNumbers (juce::var& value, const juce::String& path,
                          const std::function<void (const juce::String&, juce::var&)>& visit)
{
    if (auto* array = value.getArray())
    {
        for (auto& element : *array)
            if (!element.isArray() && element.getDynamicObject() != nullptr)
                visitNumbers (element, path + "/*", visit);
        return;
    }
    if (auto* object = value.getDynamicObject())
        for (int i = 0; i < object->getProperties().size(); ++i)
        {
            const auto name = object->getProperties().getName (i);
            auto& member = *object->getProperties().getVarPointer (name);
            const auto memberPath = path + "/" + name.toString();
            if (member.isDouble() || member.isInt() || member.isInt64())
                visit (memberPath, member);
            else
                visitNumbers (member, memberPath, visit);
        }
}
} // namespace detail

/** For a JSON state: one copy per number path (see above: every lane's or layer's value of one
    key at once) and non-finite value: the texts as JSON strings (JUCE reads "nan" as NaN) and
    1e39 as a number. */
inline std::vector<DamagedState> damageEachJsonNumber (const juce::var& clean)
{
    std::vector<juce::String> paths;
    {
        auto scratch = clean.clone();
        detail::visitNumbers (scratch, {},
                              [&paths] (const juce::String& path, juce::var&)
                              {
                                  if (std::find (paths.begin(), paths.end(), path) == paths.end())
                                      paths.push_back (path);
                              });
    }

    std::vector<DamagedState> damaged;
    for (const auto& target : paths)
        for (const auto& text : nonFiniteTexts())
        {
            auto copy = clean.clone();
            const juce::var replacement = text == "1e39" ? juce::var (1.0e39) : juce::var (text);
            detail::visitNumbers (copy, {},
                                  [&] (const juce::String& path, juce::var& member)
                                  {
                                      if (path == target)
                                          member = replacement;
                                  });
            damaged.push_back ({target + " = " + text, deze::JsonFile::toJsonText (copy)});
        }
    return damaged;
}

/** The built bundle whose module is `modulePath`, loaded through JUCE's VST3 hosting and
    prepared at 48 kHz with 512-sample blocks as the checks below render; null with `error`. */
inline std::unique_ptr<juce::AudioPluginInstance> loadPreparedBundle (const char* modulePath, juce::String& error)
{
    const juce::File module (modulePath);
    auto plugin = deze::host::loadPlugin (module.getParentDirectory().getParentDirectory().getParentDirectory(),
                                          48000.0, 512, error);
    if (plugin != nullptr)
        deze::host::preparePlugin (*plugin, 48000.0, 512);
    return plugin;
}

/** A saved state that is JSON text (up to its first zero byte), parsed. */
inline juce::var jsonOfState (const juce::MemoryBlock& state)
{
    const auto* text = static_cast<const char*> (state.getData());
    return juce::JSON::parse (juce::String::fromUTF8 (text, (int) ::strnlen (text, state.getSize())));
}

/** True when every sample of every channel is a finite number. */
inline bool isFinite (const juce::AudioBuffer<float>& audio)
{
    for (int channel = 0; channel < audio.getNumChannels(); ++channel)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            if (!std::isfinite (audio.getSample (channel, i)))
                return false;
    return true;
}

/** Notes on middle C and around (and the drum notes), started at once and released in the
    last of `blocks` blocks of 512 samples: voices, their releases and the effects all run. */
inline juce::MidiBuffer heldNotes (int blocks)
{
    juce::MidiBuffer midi;
    for (const int note : {36, 38, 42, 48, 60, 64, 67})
    {
        midi.addEvent (juce::MidiMessage::noteOn (1, note, 0.9f), 0);
        midi.addEvent (juce::MidiMessage::noteOff (1, note), (blocks - 1) * 512);
    }
    return midi;
}

/** A host transport at 120 BPM in 4/4. */
struct PlayingTransport : juce::AudioPlayHead
{
    juce::int64 samples = 0;
    bool playing = false;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (playing);
        info.setBpm (120.0);
        info.setTimeSignature (juce::AudioPlayHead::TimeSignature{});
        info.setTimeInSamples (samples);
        info.setPpqPosition ((double) samples / 24000.0);
        return info;
    }
};

/** Restores each damaged state with `restore` (a hosted bundle's component state, or the
    processor's setStateInformation) and renders `blocks` blocks of 512 samples with held
    notes, then restores `clean` and renders again. Returns the damaged states after which
    either render held a value that is not finite, marked when it was the clean one. The
    processor is prepared at 48 kHz, 512 samples. */
inline std::vector<juce::String>
findNonFiniteRenders (juce::AudioProcessor& processor, const std::vector<DamagedState>& damaged,
                      const std::function<juce::MemoryBlock (const juce::String&)>& toState,
                      const juce::MemoryBlock& clean, const std::function<void (const juce::MemoryBlock&)>& restore,
                      int blocks = 6)
{
    juce::AudioBuffer<float> block (std::max (2, processor.getTotalNumOutputChannels()), 512);
    const auto notes = heldNotes (blocks);
    PlayingTransport transport;
    processor.setPlayHead (&transport);
    const auto render = [&]
    {
        bool finite = true;
        for (int b = 0; b < blocks; ++b)
        {
            juce::MidiBuffer blockMidi;
            for (const auto meta : notes)
                if (meta.samplePosition >= b * 512 && meta.samplePosition < (b + 1) * 512)
                    blockMidi.addEvent (meta.getMessage(), meta.samplePosition - b * 512);
            // The host starts with each render and stops in its last block, so that lanes
            // which follow the host start again after every restore.
            transport.playing = b < blocks - 1;
            block.clear();
            processor.processBlock (block, blockMidi);
            transport.samples += 512;
            finite = finite && isFinite (block);
        }
        return finite;
    };

    std::vector<juce::String> failures;
    for (const auto& state : damaged)
    {
        restore (toState (state.text));
        const bool damagedFinite = render();
        restore (clean);
        const bool cleanFinite = render();
        if (!damagedFinite || !cleanFinite)
            failures.push_back (state.where + (damagedFinite ? " (after the clean restore)" : ""));
    }
    processor.setPlayHead (nullptr);
    return failures;
}

/** The failures as one line each, for a test's message. */
inline juce::String listed (const std::vector<juce::String>& failures)
{
    juce::StringArray lines;
    for (const auto& f : failures)
        lines.add (f);
    return lines.joinIntoString ("\n");
}

/** Through the built bundle `modulePath`, whose state is JSON text (ended by a zero byte when
    `endsWithZero`): every number of the state, one key at a time (in every element that holds
    it), damaged with each non-finite value, renders finite audio, and so does the clean state
    restored after it. */
inline void expectFiniteRendersForEveryJsonNumber (const char* modulePath, bool endsWithZero)
{
    juce::String error;
    const auto plugin = loadPreparedBundle (modulePath, error);
    ASSERT_NE (plugin, nullptr) << error;

    const auto clean = deze::host::getComponentState (*plugin);
    const auto json = jsonOfState (clean);
    ASSERT_TRUE (json.isObject());
    const auto damaged = damageEachJsonNumber (json);
    EXPECT_GE (damaged.size(), 4u * 20u);

    const auto toState = [endsWithZero] (const juce::String& text)
    {
        juce::MemoryBlock state (text.toRawUTF8(), text.getNumBytesAsUTF8());
        if (endsWithZero)
            state.append ("", 1);
        return state;
    };
    const auto failures =
        findNonFiniteRenders (*plugin, damaged, toState, clean,
                              [&] (const juce::MemoryBlock& state) { deze::host::setComponentState (*plugin, state); });
    EXPECT_TRUE (failures.empty()) << failures.size() << " states:\n" << listed (failures);
}
} // namespace deze::test
