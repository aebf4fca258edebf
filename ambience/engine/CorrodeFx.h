#pragma once

namespace deze::ambience
{
/** State of a layer's corrode unit (drive and noise). */
struct CorrodeFx
{
};
} // namespace deze::ambience
