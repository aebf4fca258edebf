#pragma once

namespace deze::ambience
{
/** State of a layer's scatter engine (free or bar-synced events). */
struct LayerScatterEngine
{
};
} // namespace deze::ambience
