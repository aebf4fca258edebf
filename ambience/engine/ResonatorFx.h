#pragma once

namespace deze::ambience
{
/** State of a layer's resonator unit (24 tuned band-passes). */
struct ResonatorFx
{
};
} // namespace deze::ambience
