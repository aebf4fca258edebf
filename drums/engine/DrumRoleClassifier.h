#pragma once

struct sqlite3;
struct sqlite3_context;
struct sqlite3_value;

namespace deze::drums
{
/** Whether a catalog sound fits a drum role, judged from its title and sound group by fixed
    keyword rules. `title` is NUL-terminated UTF-8; a null title or role gives false, a null
    sound group counts as the empty text (which no role accepts). Role texts are compared
    whole and with their letter case: a role without rules of its own ("drums", ...) accepts
    every drum sound that is not a loop or stem. Only the first 509 bytes of the title are
    read. Pure: no state, no allocation, no lock; any thread.
*/
bool classifyDrumRole (const char* title, const char* soundGroup, const char* role) noexcept;

/** The role a sound is filed under on a pad: the first of "kick", "sub808", "snare", "clap",
    "rim", "chat", "ohat", "hihat", "cymbal", "tom", "perc", "fx", "foley", "vocal", "stab"
    and "drums" (the narrow roles before the wide ones) that `classifyDrumRole` accepts for
    the title and sound group, so a sound loaded from the browser is named by the very rule
    the role searches and the smart kit pick it by. The empty text when none accepts it (a
    loop title, a group no role takes). Pure; any thread.
*/
const char* drumRoleOf (const char* title, const char* soundGroup) noexcept;

/** Whether a normalised title (lower-case ASCII, separators as spaces, a space at each
    end) names a loop, stem, fill, beat or another sound longer than one hit. Pure.
*/
bool isLoopOrStemTitle (const char* normalisedTitle) noexcept;

/** The SQL function `va_role_match` (title, sound_group, role): the integer 1 when
    `classifyDrumRole` accepts the three texts, else 0 (also for fewer than three arguments).
    Register it with three arguments, SQLITE_UTF8 | SQLITE_DETERMINISTIC and no user data;
    called on the thread that runs the statement.
*/
void vaRoleMatchCallback (sqlite3_context* context, int argumentCount, sqlite3_value** arguments);

/** Registers `va_role_match` on a connection; false when SQLite refuses. The caller owns the
    connection (catalog opener: it holds the catalog mutex).
*/
bool registerRoleMatchFunction (sqlite3* db);
} // namespace deze::drums
