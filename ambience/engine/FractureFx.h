#pragma once

namespace deze::ambience
{
/** State of a layer's fracture unit (rhythmic gate). */
struct FractureFx
{
};
} // namespace deze::ambience
