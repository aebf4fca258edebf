#pragma once

#include "platform/bridge/BridgeOptions.h"

class DezeSamplerAudioProcessor;

namespace deze::sampler
{
/** The options with the sampler page's patch-file natives registered, each answering before
    it returns, on the presets folder of the module's state (`SuiteState::getPresetsDirectory`,
    created when missing):
    - "listLocalPatches": the entries of the patch files, newest first.
    - "saveLocalPatch" {name, category, tags, notes, meta, replacesFactoryKey, updatedAt}: the
      engine's patch (`buildPresetJson` for the name and category, no overviews) with the
      request's keys behind it, written as one line of JSON under the name; answers {"ok":
      this write succeeded, "fileName", "filePath", "patchJson"}, or false without an object.
    - "loadLocalPatch" name or path: the file's parsed content, applied to the engine when it
      is an object (`applyPatchObject`); null when there is no such patch file or it is empty.
      Only a ".vbsampler" file directly in the presets folder is read.
    - "deleteLocalPatch" {fileName} or {filePath} ("fileName" wins) or a name or path:
      {"ok": the file was deleted}.
    The processor outlives every registration. Message thread. */
platform::BridgeOptions withSamplerPatchNatives (const platform::BridgeOptions& options,
                                                 DezeSamplerAudioProcessor& processor);
} // namespace deze::sampler
