#include "sampler/plugin/DezeSamplerAudioProcessor.h"

#include "suite/plugin/PluginStateLimits.h"
#include "suite/plugin/RestoredValues.h"
#include "suite/state/TextGuards.h"

#include <cstring>

// The state is the parameter tree as XML in JUCE's binary wrapper. Any thread the host
// chooses; the tree's own lock only.
void DezeSamplerAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (auto xml = parameters.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

// Restores a tree written by getStateInformation. A block that is too large, not ours, or
// nested too deeply for the XML parser changes nothing. Any thread the host chooses.
void DezeSamplerAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes < 9 || sizeInBytes > deze::maximumPluginStateBytes)
        return;

    // JUCE's binary wrapper: a magic number, the text's length, then the UTF-8 text.
    const auto* bytes = static_cast<const char*> (data);
    const auto magic = juce::ByteOrder::littleEndianInt (bytes);
    if (magic != 0x21324356)
        return;
    const auto length = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (length <= 0 || length > sizeInBytes - 8)
        return;
    // The stored length counts the text's terminating zero.
    const auto textLength = (int) ::strnlen (bytes + 8, (size_t) length);
    const auto text = juce::String::fromUTF8 (bytes + 8, textLength);

    auto xml = deze::TextGuards::parseXml (text);
    if (xml == nullptr || !xml->hasTagName (parameters.state.getType()))
        return;
    // A value that is no finite number takes its parameter's default. Units that ran on
    // earlier values (a delay line holding NaN from an earlier restore, for one) start again
    // from rest, so the restored state alone decides what is heard.
    auto tree = juce::ValueTree::fromXml (*xml);
    deze::replaceNonFiniteParameterValues (tree, parameters);
    parameters.replaceState (tree);

    const deze::sampler::ScopedEngineLock lock (engineSpinLock);
    resetVoicesLocked();
    resetEngineLocked();
}
