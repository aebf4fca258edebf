#include "drums/library/DrumCatalogStatusSource.h"

namespace deze::drums
{
juce::var drumCatalogStatusToJson (const DrumCatalogStatus& status)
{
    auto* object = new juce::DynamicObject();
    juce::var result (object);
    object->setProperty ("isReady", status.isReady);
    object->setProperty ("isUpdating", status.isUpdating);
    object->setProperty ("soundCount", status.soundCount);
    object->setProperty ("oneShotCount", status.oneShotCount);
    object->setProperty ("drumCount", status.drumCount);
    object->setProperty ("packCount", status.packCount);
    object->setProperty ("drumPackCount", status.drumPackCount);
    object->setProperty ("version", status.version);
    object->setProperty ("progress", static_cast<double> (status.progress));
    object->setProperty ("message", status.message);
    return result;
}

DrumCatalogStatusSource::DrumCatalogStatusSource (SuiteState& s)
    : state (s)
{
    // What a new state holds before anything has been opened or counted.
    last.soundCount = state.getProfile().fallbackSoundCount;
    last.oneShotCount = state.getProfile().fallbackProductSoundCount;
}

DrumCatalogStatusSource& DrumCatalogStatusSource::forModule()
{
    static DrumCatalogStatusSource source (SuiteState::instance());
    return source;
}

DrumCatalogStatus DrumCatalogStatusSource::snapshot()
{
    DrumCatalogStatus status;
    std::unique_lock<std::mutex> catalog (state.catalogMutex, std::try_to_lock);
    if (catalog.owns_lock())
    {
        if (state.shouldOpenCatalogLazily())
            state.openCatalogDatabase();
        readDrumCatalogFields (state, status);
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
} // namespace deze::drums
