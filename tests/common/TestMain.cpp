#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

// Every test binary runs with JUCE's globals set up (message manager, default
// locale-independent number formatting) but no display: tests that need a message
// loop pump it themselves.
int main (int argc, char** argv)
{
    // No test may reach an X server it did not start: without DISPLAY, JUCE (in this program
    // and in every bundle a test loads) opens ":0.0", whatever server runs there, and dies
    // when that server goes away. A name without a colon is no display name at all, so Xlib
    // fails at once without connecting anywhere. The tests that need a display start their
    // own server (XvfbDisplay), which sets DISPLAY to it before anything opens one; child
    // programs inherit whichever is set.
    ::setenv ("DISPLAY", "none", 1);
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juceGlobals;
    return RUN_ALL_TESTS();
}
