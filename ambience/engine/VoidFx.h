#pragma once

namespace deze::ambience
{
/** State of a layer's void unit (diffuse delay). */
struct VoidFx
{
};
} // namespace deze::ambience
