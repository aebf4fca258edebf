/*
 * Keeps a table of the processor's ranged parameters and passes values and gestures between the
 * page and the host. Each entry's `lastValue` holds what the page is taken to know, so a poll
 * returns just the differences. The mutex guards the table and the set of open gestures; methods
 * that reach the host copy the pointers they need under it and release it first. The table is
 * empty until `rebuild` runs, and ids are refused until then.
 */
#include "suite/plugin/ParameterBridge.h"

#include <cmath>

namespace deze
{
ParameterBridge::ParameterBridge (juce::AudioProcessorValueTreeState& s)
    : state (s)
{
}

ParameterBridge::~ParameterBridge()
{
    endAllGestures();
}

void ParameterBridge::rebuild()
{
    // Must come before the lock, since endAllGestures takes the same non-recursive mutex, and
    // before the clear, since it finds the parameters through the old table.
    endAllGestures();

    std::lock_guard<std::mutex> lock (bridgeMutex);
    entries.clear();
    indexById.clear();

    const auto& params = state.processor.getParameters();
    entries.reserve (static_cast<size_t> (params.size()));
    for (auto* p : params)
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (ranged == nullptr)
            continue;
        const auto id = ranged->getParameterID();
        // A repeated id keeps its first entry.
        if (id.isEmpty() || indexById.count (id) > 0)
            continue;
        auto* raw = state.getRawParameterValue (id);
        if (raw == nullptr)
            continue;
        // The size before the push is the slot the new entry gets.
        indexById[id] = entries.size();
        // Starting from the current value keeps the first poll from reporting every parameter as
        // moved.
        entries.push_back ({id, ranged, raw, raw->load()});
    }
}

bool ParameterBridge::setValue (const juce::String& paramId, float plainValue, Notify notify)
{
    // Clamping would not catch a NaN, as it fails both comparisons of jlimit.
    if (!std::isfinite (plainValue))
        return false;

    size_t index = 0;
    juce::RangedAudioParameter* parameter = nullptr;
    std::atomic<float>* raw = nullptr;
    bool gestureOpen = false;
    {
        std::lock_guard<std::mutex> lock (bridgeMutex);
        auto it = indexById.find (paramId);
        if (it == indexById.end())
            return false;
        index = it->second;
        parameter = entries[index].parameter;
        raw = entries[index].rawValue;
        // Read once and used for both the begin and the end below, so the pair stays matched even
        // if the page opens or closes a gesture in between.
        gestureOpen = openGestures.count (paramId) > 0;
    }
    if (parameter == nullptr || raw == nullptr)
        return false;

    const float normalised = juce::jlimit (0.0f, 1.0f, parameter->convertTo0to1 (plainValue));
    // The threshold applies to the 0..1 value: on a linear range of 0 to 20000, a move of 0.01 is
    // 5e-7 and is not sent.
    if (notify == Notify::always || std::abs (parameter->getValue() - normalised) > 1.0e-6f)
    {
        if (!gestureOpen)
            parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (normalised);
        if (!gestureOpen)
            parameter->endChangeGesture();
    }

    // Reads the stored value back because `plainValue` may have been clamped on the way;
    // remembering the request itself could make the next poll report a move.
    const float now = raw->load();
    std::lock_guard<std::mutex> lock (bridgeMutex);
    // A rebuild may have replaced the table while the mutex was released.
    if (index < entries.size() && entries[index].paramId == paramId)
        entries[index].lastValue = now;
    return true;
}

bool ParameterBridge::setParameterValue (const juce::String& paramId, float plainValue)
{
    return setValue (paramId, plainValue, Notify::always);
}

void ParameterBridge::setParameterValueIfChanged (const juce::String& paramId, float plainValue)
{
    setValue (paramId, plainValue, Notify::ifChanged);
}

void ParameterBridge::beginGesture (const juce::String& paramId)
{
    if (paramId.isEmpty())
        return;

    juce::RangedAudioParameter* parameter = nullptr;
    {
        std::lock_guard<std::mutex> lock (bridgeMutex);
        auto it = indexById.find (paramId);
        // The lookup comes first, so an unknown id never enters `openGestures`.
        if (it == indexById.end() || !openGestures.insert (paramId).second)
            return;
        parameter = entries[it->second].parameter;
    }
    if (parameter != nullptr)
        parameter->beginChangeGesture();
}

void ParameterBridge::endGesture (const juce::String& paramId)
{
    juce::RangedAudioParameter* parameter = nullptr;
    {
        std::lock_guard<std::mutex> lock (bridgeMutex);
        // Erasing first makes a second end do nothing, and drops the id even when the table no
        // longer has it.
        if (openGestures.erase (paramId) == 0)
            return;
        auto it = indexById.find (paramId);
        if (it == indexById.end())
            return;
        auto& entry = entries[it->second];
        if (entry.rawValue != nullptr)
            entry.lastValue = entry.rawValue->load();
        parameter = entry.parameter;
    }
    if (parameter != nullptr)
        parameter->endChangeGesture();
}

void ParameterBridge::endAllGestures()
{
    std::vector<juce::RangedAudioParameter*> toEnd;
    {
        std::lock_guard<std::mutex> lock (bridgeMutex);
        for (const auto& id : openGestures)
        {
            auto it = indexById.find (id);
            if (it == indexById.end())
                continue;
            auto& entry = entries[it->second];
            if (entry.rawValue != nullptr)
                entry.lastValue = entry.rawValue->load();
            if (entry.parameter != nullptr)
                toEnd.push_back (entry.parameter);
        }
        // Cleared under the same lock that collected the parameters, so a concurrent endGesture
        // finds nothing to erase and no gesture is ended twice.
        openGestures.clear();
    }
    for (auto* parameter : toEnd)
        parameter->endChangeGesture();
}

bool ParameterBridge::isGestureOpen (const juce::String& paramId) const
{
    std::lock_guard<std::mutex> lock (bridgeMutex);
    return openGestures.count (paramId) > 0;
}

juce::var ParameterBridge::collectChangedValues()
{
    juce::DynamicObject::Ptr changed;
    std::lock_guard<std::mutex> lock (bridgeMutex);
    for (auto& entry : entries)
    {
        // A held id keeps its old `lastValue`; endGesture brings it up to date, so the drag is not
        // sent back to the page.
        if (entry.rawValue == nullptr || (!openGestures.empty() && openGestures.count (entry.paramId) > 0))
            continue;
        const float value = entry.rawValue->load();
        // `lastValue` moves only when a change is reported, so slow drift adds up: after two steps
        // of 0.00006 the difference is 0.00012 and is reported.
        if (std::abs (value - entry.lastValue) > 1.0e-4f)
        {
            entry.lastValue = value;
            if (changed == nullptr)
                changed = new juce::DynamicObject();
            changed->setProperty (entry.paramId, static_cast<double> (value));
        }
    }
    return changed != nullptr ? juce::var (changed.get()) : juce::var();
}

juce::var ParameterBridge::getAllValues()
{
    juce::DynamicObject::Ptr all (new juce::DynamicObject());
    std::lock_guard<std::mutex> lock (bridgeMutex);
    for (auto& entry : entries)
    {
        if (entry.rawValue == nullptr)
            continue;
        // Ids held open are included here, unlike in collectChangedValues.
        entry.lastValue = entry.rawValue->load();
        all->setProperty (entry.paramId, static_cast<double> (entry.lastValue));
    }
    return juce::var (all.get());
}

void ParameterBridge::markAllValuesReported()
{
    std::lock_guard<std::mutex> lock (bridgeMutex);
    for (auto& entry : entries)
        if (entry.rawValue != nullptr)
            entry.lastValue = entry.rawValue->load();
}

int ParameterBridge::getNumBridged() const
{
    std::lock_guard<std::mutex> lock (bridgeMutex);
    return static_cast<int> (entries.size());
}
} // namespace deze
