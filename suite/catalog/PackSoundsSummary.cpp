#include "suite/catalog/PackSoundsSummary.h"

#include "suite/catalog/CatalogSearchText.h"
#include "suite/catalog/CatalogStatement.h"
#include "suite/plugin/RequestValues.h"
#include "suite/state/SuiteState.h"

#include <sqlite3.h>

namespace deze
{
juce::var packSoundsSummaryReply (sqlite3* db, int packId, const char* soundCondition, const juce::String& mediaHost,
                                  bool decodeTitles)
{
    CatalogStatement rows (db, "SELECT id, title, category, bpm FROM sounds WHERE product_id = ? AND " +
                                   juce::String (soundCondition) + " ORDER BY id ASC;");
    if (!rows)
        return makeObject ({{"success", false}, {"error", juce::String::fromUTF8 (sqlite3_errmsg (db))}});
    rows.bind ({SqlValue::ofInteger (packId)});

    juce::Array<juce::var> sounds;
    while (rows.step())
    {
        const int id = sqlite3_column_int (rows.get(), 0);
        const auto title = catalogColumnText (rows.get(), 1);
        sounds.add (makeObject ({
            {"id", id},
            {"title", decodeTitles ? decodeHtmlEntities (title) : title},
            {"category", catalogColumnText (rows.get(), 2)},
            {"bpm", sqlite3_column_int (rows.get(), 3)},
            {"audioUrl", mediaHost + "/_media/sounds/" + juce::String (id) + ".mp3"},
        }));
    }
    return makeObject ({{"success", true}, {"packId", packId}, {"totalSounds", sounds.size()}, {"sounds", sounds}});
}
} // namespace deze
