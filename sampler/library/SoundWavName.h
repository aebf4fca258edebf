#pragma once

// The sampler names its sounds' WAV files by the suite's one rule.

#include "suite/catalog/SoundWavName.h"

namespace deze::sampler
{
using deze::soundIdText;
using deze::soundWavFileIn;
using deze::soundWavFileName;
using deze::soundWavIdFileName;
} // namespace deze::sampler
