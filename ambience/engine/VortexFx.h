#pragma once

namespace deze::ambience
{
/** State of a layer's vortex unit (modulated all-pass stages). */
struct VortexFx
{
};
} // namespace deze::ambience
