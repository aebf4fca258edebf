/*
 * Frees a voice by copying it into a tail slot, where its sound can fade out, and then resetting
 * the original.
 */
#include "sampler/engine/SamplerVoices.h"

#include <algorithm>

namespace deze::sampler
{
void stealVoiceToTail (SamplerVoice& voice, SamplerVoice* tails, double sampleRate) noexcept
{
    if (!voice.active)
        return;

    if (tails != nullptr && (voice.ampEnvelope[0].level > 0.0004f || voice.ampEnvelope[1].level > 0.0004f))
    {
        int chosen = -1;
        for (int i = 0; i < numTailVoices; ++i)
            if (!tails[i].active)
            {
                chosen = i;
                break;
            }
        // With every tail busy, the one with the lowest fadeLevel is overwritten, since cutting it
        // loses the least sound.
        if (chosen < 0)
        {
            chosen = 0;
            for (int i = 1; i < numTailVoices; ++i)
                if (tails[i].fadeLevel < tails[chosen].fadeLevel)
                    chosen = i;
        }
        auto& tail = tails[chosen];
        tail = voice;
        tail.active = true;
        tail.fadeLevel = 1.0f;
        tail.fadeStep = static_cast<float> (1.0 / std::max (0.006 * std::max (sampleRate, 8000.0), 32.0));
    }

    // Reset only after the copy, which needs the voice's state; inaudible voices come straight
    // here.
    resetVoiceDsp (voice);
}
} // namespace deze::sampler
