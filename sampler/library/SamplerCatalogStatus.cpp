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
                        {"isV2Schema", s.isV2Schema}});
}

SamplerCatalogStatusSource::SamplerCatalogStatusSource (SuiteState& s)
    : state (s)
{
}

SamplerCatalogStatusSource& SamplerCatalogStatusSource::forModule()
{
    static SamplerCatalogStatusSource source (SuiteState::instance());
    return source;
}

SamplerCatalogStatus SamplerCatalogStatusSource::snapshot()
{
    SamplerCatalogStatus status;
    std::unique_lock<std::mutex> catalog (state.catalogMutex, std::try_to_lock);
    if (catalog.owns_lock())
    {
        if (state.shouldOpenCatalogLazily())
            state.openCatalogDatabase();
        status.isReady = state.catalogDb != nullptr;
        status.soundCount = state.catalogSoundCount;
        status.tonalCount = state.tonalOneShotCount;
        status.packCount = state.samplerPackCount;
        status.version = state.catalogVersion;
        status.isV2Schema = state.hasSoundGroup;
        catalog.unlock();

        std::lock_guard<std::mutex> lock (lastMutex);
        last = status;
    }
    else
    {
        std::lock_guard<std::mutex> lock (lastMutex);
        status = last;
    }

    status.isUpdating = state.updating.load();
    status.progress = state.updateProgress.load();
    status.message = state.getUpdateStatus();
    return status;
}
} // namespace deze::sampler
