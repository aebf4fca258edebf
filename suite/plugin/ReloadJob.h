#pragma once

#include "suite/plugin/OfflineLoadGate.h"
#include "suite/plugin/PendingSounds.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace deze
{
/** Hands a restore's reload to a worker, the way every product does it: counted in `gate`
    before this returns (so an offline block waits for it), the pending entries of
    `generation` that `body` does not reach dropped when it ends (failed ones stay), then
    `after` run, then the gate counted out. `startJob (job)` starts `job (stop)` on a worker
    and answers whether it did; when it does not (or throws), nothing is left counted or
    pending. Any thread but the audio thread. */
template <typename StartJob, typename Body, typename After>
bool startReloadJob (OfflineLoadGate& gate, PendingSounds& pending, std::uint64_t generation, StartJob&& startJob,
                     Body body, After after)
{
    gate.begin();
    bool started = false;
    try
    {
        started = startJob (
            [&gate, &pending, generation, body, after] (const auto& stop)
            {
                const OfflineLoadGate::EndWhenDone counted{gate};
                {
                    const PendingSounds::ClearAllWhenDone done{pending, generation};
                    body (stop);
                }
                after();
            });
    }
    catch (...)
    {
        started = false;
    }
    if (!started)
    {
        gate.end();
        pending.clearAllFrom (generation);
    }
    return started;
}

/** Hands a restore's reload to one worker per slot, so that a slow or stalled sound holds no
    other slot's: each counted in `gate` before this returns, the slot's pending entry of
    `generation` dropped when its job ends unless marked failed, `body (slot, stop)` run on
    it; `after` runs once, when the last of them has ended (not at all when none started).
    A slot whose job cannot start (the owner is going away, or the system refuses a thread)
    leaves nothing counted or pending. Returns how many started. Any thread but the audio
    thread. */
template <typename StartJob, typename Body, typename After>
int startSlotReloadJobs (OfflineLoadGate& gate, PendingSounds& pending, std::uint64_t generation, StartJob&& startJob,
                         const std::vector<int>& slots, Body body, After after)
{
    // Released by the last job to end, or here when none started.
    struct Finish
    {
        After after;
        bool anyStarted = false; // written before the last reference can go elsewhere
        ~Finish()
        {
            if (anyStarted)
                after();
        }
    };
    auto finish = std::make_shared<Finish> (Finish{after});

    int started = 0;
    for (const int slot : slots)
    {
        gate.begin();
        bool ok = false;
        try
        {
            ok = startJob (
                [&gate, &pending, generation, slot, body, finish] (const auto& stop) mutable
                {
                    const OfflineLoadGate::EndWhenDone counted{gate};
                    {
                        const PendingSounds::ClearSlotWhenDone done{pending, slot, generation};
                        body (slot, stop);
                    }
                    finish.reset();
                });
        }
        catch (...)
        {
            ok = false;
        }
        if (ok)
        {
            ++started;
            finish->anyStarted = true;
        }
        else
        {
            gate.end();
            pending.clearFrom (slot, generation);
        }
    }
    return started;
}
} // namespace deze
