#pragma once

namespace deze::ambience
{
/** State of a layer's gravity unit (frequency shifter). */
struct GravityFx
{
};
} // namespace deze::ambience
