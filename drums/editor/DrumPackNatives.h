#pragma once

#include "drums/editor/DrumCatalogNatives.h"

namespace deze::drums
{
/** The bodies of the pack and smart kit functions of the drum page. Message thread: each
    reads its arguments, runs its job on a worker of the context's group and answers through
    the message queue while the editor exists.
    - "searchPacks" (queryDrumPacks): the first argument when it is an object, else the
      positional query, genre, sort, page and limit.
    - "getPackSoundsSummary" (queryDrumPackSoundsSummary): a pack id, bare or as "packId".
    - "generateSmartKit" (buildSmartKit): the first argument as the request. */
void addPackNatives (NativeBodies& bodies, const DrumCatalogNativeContext& context);
} // namespace deze::drums
