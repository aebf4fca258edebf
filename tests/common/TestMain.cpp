#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// Every test binary runs with JUCE's globals set up (message manager, default
// locale-independent number formatting) but no display: tests that need a message
// loop pump it themselves.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juceGlobals;
    return RUN_ALL_TESTS();
}
