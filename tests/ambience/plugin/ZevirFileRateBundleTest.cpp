// A layer sound written at a higher rate than the host's, played by the built "Deze Zevir"
// bundle (JUCE's VST3 hosting, a temporary home) from a restored scene: its conversion to the
// host's rate removes what lies above the host's Nyquist before it can fold into the band.

#include "tests/ambience/plugin/ZevirHostedScene.h"
#include "tests/common/FoldingTones.h"
#include "tests/common/TempHome.h"

// A 96 kHz sound holding a 30 kHz tone beside a 1 kHz one, played through the sample player on
// a 48 kHz host: the 30 kHz tone's fold at 18 kHz stays at least 60 dB under the 1 kHz tone
// (before, 15 dB under).
TEST (ZevirFileRateBundle, ATonePastTheHostsNyquistDoesNotFoldIntoTheBand)
{
    deze::test::TempHome home;
    const auto bundle = deze::test::installBundle (home, DEZE_ZEVIR_VST3_MODULE);
    const auto sound = deze::test::writeFoldingTonesWav (home.home().getChildFile ("sounds/folding.wav"), 96000.0, 4.0);
    ASSERT_TRUE (sound.existsAsFile());
    constexpr double rate = 48000.0;
    const auto audio = deze::ambience::test::renderScene (bundle, deze::ambience::test::sceneWith (sound), 1.5, rate);
    const int from = (int) (0.4 * rate), length = (int) (0.8 * rate);
    EXPECT_GT (deze::test::toneLevelDb (audio, 0, rate, deze::test::audibleToneHz, from, length), -40.0);
    EXPECT_LT (deze::test::foldedToneDb (audio, rate, from, length), -60.0);
}
