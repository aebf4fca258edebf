/*
 * Builds the catalog status from the `SuiteState` fields and turns it into the page's reply
 * object; the source class hands its base the field reader and the status to start from.
 */
#include "sampler/library/SamplerCatalogStatus.h"

#include "suite/plugin/RequestValues.h"

namespace deze::sampler
{
juce::var samplerCatalogStatusToJson (const SamplerCatalogStatus& s)
{
    return makeObject ({{"isReady", s.isReady},
                        {"isUpdating", s.isUpdating},
                        {"soundCount", s.soundCount},
                        {"tonalCount", s.tonalCount},
                        {"packCount", s.packCount},
                        {"version", s.version},
                        {"progress", static_cast<double> (s.progress)},
                        {"message", s.message},
                        {"isV2Schema", s.isV2Schema},
                        {"counting", s.counting}});
}

namespace
{
// Leaves `isUpdating`, `progress` and `message` as they are in `status`.
void readSamplerCatalogFields (const SuiteState& state, SamplerCatalogStatus& status)
{
    status.isReady = state.catalogDb != nullptr;
    status.soundCount = state.catalogSoundCount;
    // While `counting` is set, this can still be an earlier figure: `countSamplerCatalog` changes
    // it only when the packs carry the counts.
    status.tonalCount = state.tonalOneShotCount;
    status.packCount = state.samplerPackCount;
    status.version = state.catalogVersion;
    status.isV2Schema = state.hasSoundGroup;
    // With no open database this is false even if a warm-up is pending, unlike in
    // `startingStatus`.
    status.counting = state.catalogDb != nullptr && state.catalogWarmupPending();
}

SamplerCatalogStatus startingStatus()
{
    SamplerCatalogStatus status;
    status.counting = true; // nothing has been read yet
    return status;
}
} // namespace

SamplerCatalogStatusSource::SamplerCatalogStatusSource (SuiteState& s)
    : CatalogStatusSource (s, readSamplerCatalogFields, startingStatus())
{
}

SamplerCatalogStatusSource& SamplerCatalogStatusSource::forModule()
{
    // Built on the first call; C++ makes concurrent first calls wait for it.
    static SamplerCatalogStatusSource source (SuiteState::instance());
    return source;
}
} // namespace deze::sampler
