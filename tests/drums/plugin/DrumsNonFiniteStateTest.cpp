// States whose values are not finite numbers ("nan", "inf", "-inf", 1e39): every number of
// the state, one key at a time (in every element that holds it), takes its default or stays
// in its range, so the output stays finite, and a clean state restored afterwards plays finite
// audio at once.

#include "tests/common/NonFiniteStates.h"
#include "tests/common/TempHome.h"

#include <gtest/gtest.h>

TEST (DrumsNonFiniteState, BundleRendersFiniteOutputForEveryNumberOfTheState)
{
    deze::test::TempHome home;
    deze::test::expectFiniteRendersForEveryJsonNumber (DEZE_DRUMS_VST3_MODULE, false);
}
