#pragma once

#include <filesystem>
#include <vector>

namespace deze
{
/** File names of the three impulse-response variants, in variant order. */
extern const char* const kImpulseResponseFileNames[3];

/** Reads a WAV file strictly: PCM of 16, 24 or 32 bits or 32-bit IEEE float, plain or
    extensible, any channel count (the first two channels are used; mono is copied to
    both). Files under 44 bytes or over 32 MiB, other formats and files whose "data"
    chunk is missing or runs past the end are rejected (false, arrays untouched).
    Runs on the preparing thread; may block on file input. */
bool readWavFile (const std::filesystem::path& path, double& sampleRate, std::vector<float>& left,
                  std::vector<float>& right);

/** The file of the loaded module that holds this code (the plug-in's .so inside its
    bundle, or the executable when linked statically); empty when unknown. */
std::filesystem::path loadedModuleFile();

/** The folders searched for impulse responses, in order: the bundle's
    Contents/Resources/ui/irs next to the module's folder, the module folder's ui/irs,
    ui/irs under the working folder and up to five of its ancestors, then the developer
    folders fixed at build time. */
std::vector<std::filesystem::path> impulseResponseFolderCandidates (const std::filesystem::path& moduleFile,
                                                                    const std::filesystem::path& workingFolder);

/** The first candidate that is a folder holding "ir_studio_room.wav"; empty when none. */
std::filesystem::path firstImpulseResponseFolder (const std::vector<std::filesystem::path>& candidates);

/** The impulse-response folder of this process: remembered after the first successful
    search for as long as it still exists. Thread-safe; called on preparing threads. */
std::filesystem::path locateImpulseResponseFolder();
} // namespace deze
