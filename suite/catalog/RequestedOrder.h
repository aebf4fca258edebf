#pragma once

// The catalog layer: a page of sounds put into the order of the ids a request named.

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace deze
{
/** Reorders `sounds` by the position of each sound's id (`idOf (sound)`) in `requestedIds`;
    a repeated id counts at its first position, sounds of ids not named keep their order
    after the named ones (a stable sort). Pure; any thread.
*/
template <typename Sound, typename IdOf>
void sortSoundsByRequestedOrder (std::vector<Sound>& sounds, const std::vector<int>& requestedIds, IdOf idOf)
{
    std::unordered_map<int, int> position;
    for (size_t i = 0; i < requestedIds.size(); ++i)
        position.emplace (requestedIds[i], static_cast<int> (i));
    const auto keyOf = [&] (const Sound& sound)
    {
        const auto it = position.find (idOf (sound));
        return it == position.end() ? static_cast<int> (requestedIds.size()) : it->second;
    };
    std::stable_sort (sounds.begin(), sounds.end(),
                      [&] (const Sound& a, const Sound& b) { return keyOf (a) < keyOf (b); });
}
} // namespace deze
