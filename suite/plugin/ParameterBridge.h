#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace deze
{
/** Connects the page and the engine to the host's automation: sets parameters by id inside
    begin/end change gestures, lets the page hold a gesture open for a knob drag, and
    reports which parameters the host moved since the last poll ("hostParams").

    Every call may come from any thread and never throws. Calls into the parameters that
    reach the host (gestures, setValueNotifyingHost) are made with the bridge's mutex
    released, so a host that calls back into the plug-in cannot deadlock on it.
*/
class ParameterBridge
{
public:
    explicit ParameterBridge (juce::AudioProcessorValueTreeState& state);
    ~ParameterBridge();

    ParameterBridge (const ParameterBridge&) = delete;
    ParameterBridge& operator= (const ParameterBridge&) = delete;

    /** Closes open gestures and bridges every ranged parameter of the processor, in order. */
    void rebuild();

    /** Sets a parameter to a plain value for the host. Without a gesture held by the page
        the change is framed by its own begin and end. False for a value that is not finite
        or an id that is not bridged.
    */
    bool setParameterValue (const juce::String& paramId, float plainValue);

    /** As setParameterValue, but the host hears of it only when the normalised value moves
        by more than 1e-6. The value is taken as known to the page either way.
    */
    void setParameterValueIfChanged (const juce::String& paramId, float plainValue);

    /** The page starts holding a gesture on a parameter (a second begin sends nothing). */
    void beginGesture (const juce::String& paramId);

    /** The page releases its gesture; the current value counts as known. */
    void endGesture (const juce::String& paramId);

    /** Closes every gesture the page holds (editor closing, rebuild, destruction). */
    void endAllGestures();

    /** Whether the page holds a gesture on this id. */
    bool isGestureOpen (const juce::String& paramId) const;

    /** {id: plain value} of the parameters that moved by more than 1e-4 since they were last
        reported or set, skipping ids held open; a void var when none moved. Allocates nothing
        in that common case. Polled by the editor's timer.
    */
    juce::var collectChangedValues();

    /** {id: plain value} of every bridged parameter; all of them count as reported. */
    juce::var getAllValues();

    /** Takes every current value as reported without building a reply (after a state
        restore, so the restore is not echoed back to the page as host moves).
    */
    void markAllValuesReported();

    int getNumBridged() const;

private:
    struct Entry
    {
        juce::String paramId;
        juce::RangedAudioParameter* parameter = nullptr;
        std::atomic<float>* rawValue = nullptr;
        float lastValue = 0.0f;
    };

    enum class Notify
    {
        always,
        ifChanged
    };
    bool setValue (const juce::String& paramId, float plainValue, Notify notify);

    juce::AudioProcessorValueTreeState& state;
    mutable std::mutex bridgeMutex;
    std::vector<Entry> entries;
    std::unordered_map<juce::String, size_t> indexById;
    std::unordered_set<juce::String> openGestures;
};
} // namespace deze
