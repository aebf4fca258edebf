#include "suite/plugin/RestoredValues.h"

namespace deze
{
int replaceNonFiniteParameterValues (juce::ValueTree& tree, const juce::AudioProcessorValueTreeState& state)
{
    // The parameter tree takes a child of any type by its "id" (not only PARAM elements), so
    // every child's value is looked at.
    static const juce::Identifier idProperty ("id"), valueProperty ("value");

    int replaced = 0;
    for (auto child : tree)
    {
        if (!child.hasProperty (valueProperty) || isFiniteAsFloat (child.getProperty (valueProperty)))
            continue;

        // A value of no known parameter is taken out: the tree keeps nothing that is not a number.
        auto* parameter = state.getParameter (child.getProperty (idProperty).toString());
        if (parameter == nullptr)
            child.removeProperty (valueProperty, nullptr);
        else
            child.setProperty (valueProperty, parameter->convertFrom0to1 (parameter->getDefaultValue()), nullptr);
        ++replaced;
    }
    return replaced;
}
} // namespace deze
