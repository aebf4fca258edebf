#pragma once

namespace deze::ambience
{
/** State of a layer's granular engine (grain cloud). */
struct LayerGranularEngine
{
};
} // namespace deze::ambience
