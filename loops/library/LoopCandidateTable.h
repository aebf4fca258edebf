#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;

namespace deze
{
class SuiteState;
}

namespace deze::loops
{
/** The role of a lane of the loop stack and the condition that picks its loops: a title or
    instrument-tag word (LIKE '%word%') and, for some roles, a title word that rules a loop out.
*/
struct LaneRole
{
    const char* name;
    std::vector<const char*> titleWords;
    std::vector<const char*> insTagWords;
    const char* titleExcludes; // nullptr: none
};

/** The roles of lanes 0 to 3: "Drums", "Top / Perc", "Bass", "Music". */
const std::array<LaneRole, 4>& laneRoles();

/** The SQL condition of a lane's role over the alias `s`; `insTags` is the instrument-tag
    column, or the literal '' on a catalog without one.
*/
juce::String laneRoleFilterSql (int lane, const juce::String& insTags);

/** The loops of an open catalog as the loop stack generator filters them, read once per
    connection so that a lane query is a pass over memory instead of a scan of the catalog
    with a dozen LIKE patterns per row. It keeps what the generator's conditions read, with
    SQLite's semantics: the role conditions are evaluated here once (NULL texts as SQL NULL,
    blobs as LIKE treats them), the tempo as the number SQLite compares, the key as the text
    "s.key = ?" compares, and the texts of the genre condition (ASCII letters lower-cased, as
    LIKE ignores their case) once each.
*/
struct LoopCandidateTable
{
    static constexpr int noText = -1; // NULL, or a value LIKE never matches

    struct Row
    {
        int id = 0;
        int productId = 0; // as the sound object reads it (32-bit conversion)
        double bpm = 0.0;  // when bpmIsNumber
        bool bpmIsNumber = false;
        int key = noText;                                      // index into `keys`: a text value
        std::array<int, 3> genreTexts{noText, noText, noText}; // genre_tags, tags, product_title in `texts`
    };

    std::vector<Row> rows;                           // ascending id
    std::array<std::vector<std::uint32_t>, 4> lanes; // the rows whose lane role condition holds, per lane
    std::vector<std::string> texts;                  // distinct texts of the genre condition, ASCII lower-cased
    std::vector<std::string> keys;                   // distinct key texts as stored

    /** The index of a key text, or noText. */
    int findKey (const juce::String& key) const;

    /** Whether `text` (an index into `texts`) contains the genre text, as "LIKE ? ESCAPE '\'"
        with `containsLikePattern` of it decides.
    */
    struct GenreMatcher
    {
        GenreMatcher (const LoopCandidateTable& table, const juce::String& genre);
        bool matches (int text);

    private:
        const LoopCandidateTable& table;
        std::string lowerGenre;        // ASCII genre, lower-cased; empty when `pattern` decides
        std::string pattern;           // the LIKE pattern of a genre with other characters
        std::vector<std::int8_t> memo; // per text: -1 unknown, 0, 1
    };
};

/** The table of the state's open connection, made on first use; nullptr when it cannot be
    made (the catalog's schema or values would make the generator's statements decide
    otherwise than the table); the generator then runs its statements. Freed when the
    connection closes. Worker threads; the caller holds `catalogMutex`.
*/
const LoopCandidateTable* loopCandidateTable (SuiteState& state);

/** Whether the table of the state's open connection has been built (by the catalog warm-up
    or a first generator call), usable or not. The caller holds `catalogMutex`.
*/
bool isLoopCandidateTableBuilt (SuiteState& state);
} // namespace deze::loops
