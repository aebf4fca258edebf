#pragma once

namespace deze
{
/** The largest plug-in state block a processor of the suite accepts. Real states are far
    smaller (kits and scenes are a few hundred kilobytes with their page state); a larger
    block is not one of ours and is refused before it is read as text. */
constexpr int maximumPluginStateBytes = 64 * 1024 * 1024;
} // namespace deze
