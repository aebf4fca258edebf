#include "drums/library/DrumSearchIndexes.h"

namespace deze::drums
{
const std::vector<CatalogCacheIndex>& drumSearchIndexes()
{
    // The ORDER BY terms of the popular order must stay as `queryDrumOneShots` writes them
    // (`s.downloads DESC, ((s.id * 2654435761) & 65535) ASC, s.id DESC`), or SQLite sorts
    // instead of walking the index.
    static const std::vector<CatalogCacheIndex> indexes{
        {"idx_sounds_drum_popular",
         "CREATE INDEX IF NOT EXISTS idx_sounds_drum_popular ON sounds (category, sound_group, downloads DESC, "
         "((id * 2654435761) & 65535), id DESC, title, product_title, tags) WHERE category = 'one-shot' AND "
         "sound_group = 'drums';"},
    };
    return indexes;
}
} // namespace deze::drums
