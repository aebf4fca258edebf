/*
 * Finds the folder holding the impulse responses and decodes WAV files into two float channels.
 * locateImpulseResponseFolder first tries the folder remembered from an earlier call, then tests a
 * list of candidates built from the module's location, the working folder and the build-time list.
 * The remembered folder is the only state shared between calls and is guarded by a mutex. File
 * problems are reported through return values: false from the reader, an empty path from the
 * search.
 */
#include "suite/dsp/ImpulseResponseFiles.h"

#include <dlfcn.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <mutex>

namespace deze
{
// The first name doubles as the marker by which firstImpulseResponseFolder recognises a folder.
const char* const kImpulseResponseFileNames[3] = {"ir_studio_room.wav", "ir_echo_chamber.wav", "ir_emt140_plate.wav"};

namespace
{
// The RIFF header (12 bytes), a plain format chunk (24) and a data chunk header (8) already take
// 44 bytes.
constexpr std::uintmax_t kMinimumWavBytes = 44;
constexpr std::uintmax_t kMaximumWavBytes = 33554432; // 32 MiB

std::uint16_t readU16 (const std::uint8_t* p)
{
    return (std::uint16_t) (p[0] | (p[1] << 8));
}

std::uint32_t readU32 (const std::uint8_t* p)
{
    return (std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8) | ((std::uint32_t) p[2] << 16) |
           ((std::uint32_t) p[3] << 24);
}

// Relies on readWavFile having admitted only 16, 24 or 32-bit PCM and 32-bit float: the default
// case means 32-bit PCM, and any tag other than 1 is read as float.
float decodeSample (const std::uint8_t* p, int formatTag, int bytesPerSample)
{
    if (formatTag == 1)
    {
        switch (bytesPerSample)
        {
            case 2:
                return (float) (std::int16_t) readU16 (p) / 32768.0f;
            case 3:
            {
                std::int32_t v = (std::int32_t) (p[0] | (p[1] << 8) | (p[2] << 16));
                // Extends the sign of a 24-bit value: 0xFFFFFF is 16777215, less 16777216 gives
                // -1.
                if (v & 0x800000)
                    v -= 0x1000000;
                return (float) v / 8388608.0f;
            }
            default:
                return (float) ((double) (std::int32_t) readU32 (p) / 2147483648.0);
        }
    }
    float v;
    std::memcpy (&v, p, 4);
    // A single NaN or infinity would spread through every later sum, so it becomes silence.
    return std::isfinite (v) ? v : 0.0f;
}

// Folders fixed at build time (a '|'-separated list, at most four), searched last.
std::vector<std::filesystem::path> developerFolders()
{
    std::vector<std::filesystem::path> folders;
#ifdef DEZE_DEVELOPER_IR_FOLDERS
    const std::string list = DEZE_DEVELOPER_IR_FOLDERS;
    size_t start = 0;
    // After a trailing separator start equals the list's size, where substr still returns an empty
    // item; empty items are skipped, so "a||b" yields two folders.
    while (start <= list.size() && folders.size() < 4)
    {
        const size_t end = list.find ('|', start);
        const std::string item = list.substr (start, end == std::string::npos ? std::string::npos : end - start);
        if (!item.empty())
            folders.emplace_back (item);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
#endif
    return folders;
}

std::mutex folderMutex;
std::filesystem::path rememberedFolder;
} // namespace

// Returns false for an unreadable or unsupported file; the outputs are assigned only after the
// last check, so a false return leaves them as they were.
bool readWavFile (const std::filesystem::path& path, double& sampleRate, std::vector<float>& left,
                  std::vector<float>& right)
{
    std::error_code error;
    const std::uintmax_t fileSize = std::filesystem::file_size (path, error);
    if (error || fileSize < kMinimumWavBytes || fileSize > kMaximumWavBytes)
        return false;

    std::ifstream stream (path, std::ios::binary);
    if (!stream)
        return false;
    std::vector<std::uint8_t> bytes ((size_t) fileSize);
    // Also fails if the file has shrunk since its size was taken.
    if (!stream.read (reinterpret_cast<char*> (bytes.data()), (std::streamsize) bytes.size()))
        return false;

    const size_t size = bytes.size();
    const std::uint8_t* data = bytes.data();
    if (size < 20 || std::memcmp (data, "RIFF", 4) != 0 || std::memcmp (data + 8, "WAVE", 4) != 0)
        return false;

    int formatTag = 0, channels = 0, bitsPerSample = 0;
    std::uint32_t rate = 0;
    size_t dataOffset = 0, dataSize = 0;
    size_t position = 12;
    // Chunks may come in any order, since format and data are only recorded here and checked after
    // the loop. A repeated chunk replaces the earlier one.
    while (position + 8 <= size)
    {
        const std::uint8_t* header = data + position;
        const size_t chunkSize = readU32 (header + 4);
        const size_t body = position + 8;
        // body never exceeds size here, so the subtraction cannot wrap. A chunk claiming more than
        // the file holds ends the walk, and what was found before it still counts.
        if (chunkSize > size - body)
            break;
        if (std::memcmp (header, "fmt ", 4) == 0 && chunkSize >= 16)
        {
            formatTag = readU16 (data + body);
            channels = readU16 (data + body + 2);
            rate = readU32 (data + body + 4);
            bitsPerSample = readU16 (data + body + 14);
            // The extensible format keeps the actual tag in the first two bytes of its subformat
            // field.
            if (formatTag == 0xFFFE && chunkSize >= 40)
                formatTag = readU16 (data + body + 24);
        }
        else if (std::memcmp (header, "data", 4) == 0)
        {
            dataOffset = body;
            dataSize = chunkSize;
        }
        // Chunks are padded to even length: a body at 20 with 5 bytes puts the next header at 26.
        position = body + chunkSize + (chunkSize & 1);
    }

    const int bytesPerSample = bitsPerSample / 8;
    // The channel and sample width checks also keep frameBytes from being zero in the division
    // below.
    if (channels < 1 || rate < 8000 || dataSize == 0 || dataOffset + dataSize > size || bytesPerSample < 1)
        return false;
    const size_t frameBytes = (size_t) bytesPerSample * (size_t) channels;
    // An incomplete last frame is dropped: 10 bytes of 4-byte frames give 2 frames.
    const size_t frames = dataSize / frameBytes;
    if (frames < 1)
        return false;

    const bool pcm = formatTag == 1 && (bitsPerSample == 16 || bitsPerSample == 24 || bitsPerSample == 32);
    const bool ieeeFloat = formatTag == 3 && bitsPerSample == 32;
    if (!pcm && !ieeeFloat)
        return false;

    sampleRate = (double) rate;
    left.resize (frames);
    right.resize (frames);
    for (size_t frame = 0; frame < frames; ++frame)
    {
        const std::uint8_t* p = data + dataOffset + frame * frameBytes;
        left[frame] = decodeSample (p, formatTag, bytesPerSample);
        // Mono is copied to both sides; of more than two channels only the first two are used.
        right[frame] = channels > 1 ? decodeSample (p + bytesPerSample, formatTag, bytesPerSample) : left[frame];
    }
    return true;
}

std::filesystem::path loadedModuleFile()
{
    Dl_info info{};
    // Looking up an address inside this code yields the binary that contains it, which for a
    // plug-in is its own library and not the host's executable.
    if (dladdr (reinterpret_cast<const void*> (&loadedModuleFile), &info) == 0 || info.dli_fname == nullptr)
        return {};
    std::error_code error;
    auto path = std::filesystem::canonical (info.dli_fname, error);
    return error ? std::filesystem::path (info.dli_fname) : path;
}

std::vector<std::filesystem::path> impulseResponseFolderCandidates (const std::filesystem::path& moduleFile,
                                                                    const std::filesystem::path& workingFolder)
{
    std::vector<std::filesystem::path> candidates;
    if (!moduleFile.empty())
    {
        const auto moduleFolder = moduleFile.parent_path();
        // For a module at Contents/MacOS/name this is Contents/Resources/ui/irs. The order of the
        // list is the order of preference.
        candidates.push_back (moduleFolder.parent_path() / "Resources" / "ui" / "irs");
        candidates.push_back (moduleFolder / "ui" / "irs");
    }

    if (!workingFolder.empty())
    {
        auto folder = workingFolder;
        // Tries the working folder and up to five parents: /a/b gives /a/b, /a and /, stopping
        // there because the root is its own parent.
        for (int level = 0; level < 6; ++level)
        {
            candidates.push_back (folder / "ui" / "irs");
            const auto parent = folder.parent_path();
            if (parent == folder || parent.empty())
                break;
            folder = parent;
        }
    }

    for (const auto& folder : developerFolders())
        candidates.push_back (folder);
    return candidates;
}

std::filesystem::path firstImpulseResponseFolder (const std::vector<std::filesystem::path>& candidates)
{
    for (const auto& candidate : candidates)
    {
        std::error_code error;
        // Passing an error code makes an inaccessible candidate count as unsuitable instead of
        // throwing.
        if (std::filesystem::is_directory (candidate, error) &&
            std::filesystem::is_regular_file (candidate / kImpulseResponseFileNames[0], error))
            return candidate;
    }
    return {};
}

std::filesystem::path locateImpulseResponseFolder()
{
    {
        // The lock is released before the search, so disk access does not hold up other callers;
        // two threads may then search at once, and the later result is kept.
        std::lock_guard<std::mutex> lock (folderMutex);
        std::error_code error;
        if (!rememberedFolder.empty() && std::filesystem::is_directory (rememberedFolder, error))
            return rememberedFolder;
    }

    std::error_code error;
    auto workingFolder = std::filesystem::current_path (error);
    if (error)
        workingFolder.clear();
    const auto found = firstImpulseResponseFolder (impulseResponseFolderCandidates (loadedModuleFile(), workingFolder));
    // A failed search is not remembered, so the next call looks again.
    if (!found.empty())
    {
        std::lock_guard<std::mutex> lock (folderMutex);
        rememberedFolder = found;
    }
    return found;
}
} // namespace deze
