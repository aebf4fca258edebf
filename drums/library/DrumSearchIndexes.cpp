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
        // The smart kit's candidate statements test the role on the title of every one-shot of
        // the role's sound group. With the titles in an index beside category and group, that
        // test runs on the index alone and only the rows kept are read from the table (a
        // twelve-lane kit on 200,000 sounds: tens of milliseconds instead of most of a second).
        {"idx_sounds_group_titles",
         "CREATE INDEX IF NOT EXISTS idx_sounds_group_titles ON sounds (category, sound_group, title);"},
    };
    return indexes;
}
} // namespace deze::drums
