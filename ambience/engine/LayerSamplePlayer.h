#pragma once

namespace deze::ambience
{
/** State of a layer's sample player (region loop with crossfade, reverse and pitch). */
struct LayerSamplePlayer
{
};
} // namespace deze::ambience
