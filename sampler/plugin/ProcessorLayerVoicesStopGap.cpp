#include "sampler/plugin/DezeSamplerAudioProcessor.h"

// Until the voice pools arrive, no voice reads a layer's sample: a load and the panic have
// no voice to stop. The voice engine replaces this file with the two steps over its pools.

void DezeSamplerAudioProcessor::finishLayerReadersLocked (int) noexcept {}

void DezeSamplerAudioProcessor::resetVoicesLocked() noexcept {}
