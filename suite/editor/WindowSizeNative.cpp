/*
 * Lets the page resize the editor window through a native function. A call is read into a size,
 * fitted to the rule and answered at once, while the resize itself is posted to the message thread
 * and happens later. The reply therefore names the size that is going to be applied, not one read
 * back from the editor. Since the editor may close before the posted step runs, that step checks a
 * safe pointer before it touches anything that lives with the editor.
 */
#include "suite/editor/WindowSizeNative.h"

#include "suite/log/DiagnosticLog.h"
#include "suite/plugin/RequestValues.h"

#include <cmath>
#include <limits>

namespace deze
{
namespace
{
// Nearest integer, halves to the even neighbour, whatever the thread's rounding mode.
double roundHalfToEven (double x)
{
    // floor does not depend on the rounding mode. At a fraction of exactly 0.5 the even neighbour
    // wins: 2.5 gives 2 and 3.5 gives 4.
    const double down = std::floor (x);
    const double fraction = x - down;
    if (fraction > 0.5)
        return down + 1.0;
    if (fraction < 0.5)
        return down;
    return std::fmod (down, 2.0) == 0.0 ? down : down + 1.0;
}

juce::var sizeReply (WindowSize size)
{
    // The var takes shared ownership of the object, so it is not deleted here.
    auto* object = new juce::DynamicObject();
    object->setProperty ("ok", true);
    object->setProperty ("width", size.width);
    object->setProperty ("height", size.height);
    return juce::var (object);
}

void setBoundsIfChanged (juce::Component* component, juce::Rectangle<int> bounds)
{
    if (component != nullptr && component->getBounds() != bounds)
        component->setBounds (bounds);
}
} // namespace

WindowSize readRequestedWindowSize (const juce::Array<juce::var>& args)
{
    // Values after the second are ignored.
    if (args.size() >= 2)
        return {varToInt (args.getReference (0)), varToInt (args.getReference (1))};

    if (args.size() == 1)
    {
        const auto& only = args.getReference (0);
        if (const auto* array = only.getArray(); array != nullptr && array->size() >= 2)
            return {varToInt (array->getReference (0)), varToInt (array->getReference (1))};
        if (only.isObject())
            return {varToInt (only.getProperty ("width", 0)), varToInt (only.getProperty ("height", 0))};
    }
    return {};
}

std::optional<WindowSize> acceptedWindowSize (WindowSize requested, const WindowFitRule& rule)
{
    if (requested.width < rule.minAcceptedWidth || requested.height < rule.minAcceptedHeight)
        return std::nullopt;

    // The requested height counts only for the refusal above. With the default rule, 1000 x 900
    // keeps width 1000, and 677.97 rounds to a height of 678; 400 x 300 is raised to 885 x 600.
    const int width = juce::jlimit (rule.minWidth, rule.maxWidth, requested.width);
    const double followingHeight = roundHalfToEven (width * rule.heightPerWidth);
    const int height = juce::jlimit (rule.minHeight, rule.maxHeight, static_cast<int> (followingHeight));
    return WindowSize{width, height};
}

WindowSize windowSizeReply (WindowSize requested, std::optional<WindowSize> accepted, WindowSize current)
{
    // Width and height are replaced separately: a refused 0 x 250 with a current size of 900 x 610
    // is answered as 900 x 250.
    auto size = accepted.value_or (requested);
    if (size.width < 1)
        size.width = current.width;
    if (size.height < 1)
        size.height = current.height;
    return size;
}

void setWindowSize (const WindowSizeContext& context, const juce::Array<juce::var>& args,
                    platform::NativeFunctionCompletion completion)
{
    const auto requested = readRequestedWindowSize (args);
    const WindowSize current{context.editor.getWidth(), context.editor.getHeight()};

    appendDiagnosticLog ("setWindowSize requested: " + juce::String (requested.width) + "x" +
                         juce::String (requested.height) + " (current editor: " + juce::String (current.width) + "x" +
                         juce::String (current.height) + ")");

    const auto accepted = acceptedWindowSize (requested, context.fit);
    if (accepted.has_value())
        applyWindowSizeAsync (context, *accepted);

    // Called for refused requests too, so the page gets an answer either way; "ok" is true in both
    // cases.
    completion (sizeReply (windowSizeReply (requested, accepted, current)));
}

void applyWindowSizeAsync (const WindowSizeContext& context, WindowSize size)
{
    // The context is copied into the step, but its references still point at the editor's own
    // members, so they may be used only after the pointer has been checked.
    juce::Component::SafePointer<juce::Component> editor (&context.editor);
    juce::MessageManager::callAsync (
        [editor, context, size]
        {
            if (editor == nullptr)
                return;

            setEditorSizeLimits (context.constrainer);
            editor->setBounds (editor->getX(), editor->getY(), size.width, size.height);
            if (editor == nullptr) // a listener of the resize may have closed the editor
                return;
            context.resizeGuard.noteResized();
            // Both the function and the component it returns may be null. The local bounds start
            // at 0, 0, so the browser covers the whole editor.
            if (context.browser)
                setBoundsIfChanged (context.browser(), editor->getLocalBounds());

            appendDiagnosticLog ("setWindowSize applied: " + juce::String (editor->getWidth()) + "x" +
                                 juce::String (editor->getHeight()));
        });
}

platform::BridgeOptions withWindowSizeNativeFunction (const platform::BridgeOptions& options,
                                                      const WindowSizeContext& context)
{
    // The handler keeps its own copy of the context, but the editor, constrainer and guard it
    // refers to must still exist whenever the page calls.
    return options.withNativeFunction (
        "setWindowSize", [context] (const juce::Array<juce::var>& args, platform::NativeFunctionCompletion completion)
        { setWindowSize (context, args, std::move (completion)); });
}
} // namespace deze
