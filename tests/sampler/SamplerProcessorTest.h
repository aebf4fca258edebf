#pragma once

// The base of the sampler tests that run a real processor: the suite's tests share one
// private home (HOME and the XDG folders pointed at a temporary folder from before the
// suite's first test until after its last, so the processor's state, samples and presets
// folders stay in a sandbox), and each test gets a fresh processor.

#include "sampler/plugin/DezeSamplerAudioProcessor.h"
#include "tests/common/TempHome.h"

#include <gtest/gtest.h>

namespace deze::sampler::test
{
struct SamplerProcessorTest : ::testing::Test
{
    static void SetUpTestSuite() { home = new deze::test::TempHome(); }
    static void TearDownTestSuite()
    {
        delete home;
        home = nullptr;
    }
    static inline deze::test::TempHome* home = nullptr;

    DezeSamplerAudioProcessor processor;
};
} // namespace deze::sampler::test
