#include "suite/editor/RenderedFiles.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <unistd.h>

namespace deze
{
namespace
{
constexpr int maximumNumberedNames = 999;

void deleteIfFile (const juce::File& file)
{
    if (file.existsAsFile())
        file.deleteFile();
}

bool sameBytes (const juce::File& a, const juce::File& b)
{
    if (a.getSize() != b.getSize())
        return false;
    juce::FileInputStream inA (a), inB (b);
    if (!inA.openedOk() || !inB.openedOk())
        return false;
    juce::HeapBlock<char> bufferA (65536), bufferB (65536);
    for (;;)
    {
        const int readA = inA.read (bufferA, 65536);
        const int readB = inB.read (bufferB, 65536);
        if (readA != readB || readA < 0)
            return false;
        if (readA == 0)
            return inA.isExhausted() && inB.isExhausted();
        if (std::memcmp (bufferA, bufferB, (size_t) readA) != 0)
            return false;
    }
}

enum class MoveResult
{
    moved,
    nameTaken,
    failed
};

// Renames `from` to `to` only when nothing of that name exists, in one step where the file
// system allows it (a file system without atomic no-replace renames or hard links falls back
// to a check followed by the rename).
MoveResult moveWithoutReplacing (const juce::File& from, const juce::File& to)
{
    const auto sourcePath = from.getFullPathName(), targetPath = to.getFullPathName();
    const char* source = sourcePath.toRawUTF8();
    const char* target = targetPath.toRawUTF8();
    if (::renameat2 (AT_FDCWD, source, AT_FDCWD, target, RENAME_NOREPLACE) == 0)
        return MoveResult::moved;
    if (errno == EEXIST)
        return MoveResult::nameTaken;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return MoveResult::failed;

    if (::link (source, target) == 0)
    {
        ::unlink (source);
        return MoveResult::moved;
    }
    if (errno == EEXIST)
        return MoveResult::nameTaken;
    if (to.exists() || to.isSymbolicLink())
        return MoveResult::nameTaken;
    return ::rename (source, target) == 0 ? MoveResult::moved : MoveResult::failed;
}

// The rendered files that calls of this module have placed and not yet settled, with
// whether any of them was dropped: a file another call still drags, or one a host has taken,
// is never deleted by a call that did not drop it.
struct RenderClaims
{
    struct Entry
    {
        int holders = 0;
        bool kept = false;
    };

    std::mutex mutex;
    std::map<juce::String, Entry> files;

    static RenderClaims& forModule()
    {
        static RenderClaims claims;
        return claims;
    }
};

void claimRenderedFile (const juce::File& file)
{
    auto& claims = RenderClaims::forModule();
    const std::lock_guard<std::mutex> lock (claims.mutex);
    ++claims.files[file.getFullPathName()].holders;
}

} // namespace

juce::File childFileNamed (const juce::File& folder, const juce::String& name)
{
    return juce::File (folder.getFullPathName() + juce::File::getSeparatorString() + name);
}

juce::String renderTempoText (double bpm)
{
    // NaN fails the comparison and counts as the floor; the ceiling only keeps the integer
    // conversion defined.
    const double tempo = bpm >= 20.0 ? std::min (bpm, 1.0e9) : 20.0;
    double rounded = std::floor (tempo);
    const double fraction = tempo - rounded;
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod (rounded, 2.0) != 0.0))
        rounded += 1.0;
    return juce::String ((juce::int64) rounded);
}

std::optional<PlacedRender> placeRenderedFile (const juce::File& rendered, const juce::File& wanted)
{
    const auto folder = wanted.getParentDirectory();
    const auto stem = wanted.getFileNameWithoutExtension();
    const auto extension = wanted.getFileExtension();
    for (int n = 1; n <= maximumNumberedNames; ++n)
    {
        const auto candidate = n == 1 ? wanted : childFileNamed (folder, stem + "_" + juce::String (n) + extension);
        switch (moveWithoutReplacing (rendered, candidate))
        {
            case MoveResult::moved:
                claimRenderedFile (candidate);
                return PlacedRender{candidate, true};
            case MoveResult::failed:
                return std::nullopt;
            case MoveResult::nameTaken:
                // Claimed before it is compared, so a call settling it meanwhile keeps it.
                claimRenderedFile (candidate);
                if (candidate.existsAsFile() && !candidate.isSymbolicLink() && sameBytes (candidate, rendered))
                {
                    rendered.deleteFile();
                    return PlacedRender{candidate, false};
                }
                settleRenderedFile ({candidate, false}, false);
                break;
        }
    }
    return std::nullopt;
}

std::optional<PlacedRender> renderAndPlace (const juce::File& wanted,
                                            const std::function<bool (const juce::File&)>& render)
{
    const auto folder = wanted.getParentDirectory();
    if (folder.getFullPathName().isEmpty() || !folder.createDirectory())
        return std::nullopt;
    const auto scratch =
        childFileNamed (folder, ".render-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()) +
                                    wanted.getFileExtension());
    std::optional<PlacedRender> placed;
    if (render (scratch) && scratch.existsAsFile() && !scratch.isSymbolicLink())
        placed = placeRenderedFile (scratch, wanted);
    if (scratch.existsAsFile() || scratch.isSymbolicLink())
        scratch.deleteFile();
    return placed;
}

void settleRenderedFile (const PlacedRender& placed, bool dropped)
{
    auto& claims = RenderClaims::forModule();
    const std::lock_guard<std::mutex> lock (claims.mutex);
    const auto path = placed.file.getFullPathName();
    auto& entry = claims.files[path];
    entry.holders = std::max (0, entry.holders - 1);
    entry.kept = entry.kept || dropped;
    const bool remove = placed.created && !dropped && entry.holders == 0 && !entry.kept;
    if (entry.holders == 0)
        claims.files.erase (path);
    if (remove)
        deleteIfFile (placed.file);
}

} // namespace deze
