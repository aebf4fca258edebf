#include "ambience/library/ZevirCatalogStatus.h"

namespace deze::ambience
{
juce::var catalogStatusToJson (const ZevirCatalogStatus& status)
{
    auto* object = new juce::DynamicObject();
    juce::var result (object);
    object->setProperty ("isReady", status.isReady);
    object->setProperty ("isUpdating", status.isUpdating);
    object->setProperty ("soundCount", status.soundCount);
    object->setProperty ("zevirCount", status.zevirCount);
    object->setProperty ("zevirPackCount", status.zevirPackCount);
    object->setProperty ("packCount", status.packCount);
    object->setProperty ("isV2Schema", status.isV2Schema);
    object->setProperty ("version", status.version);
    object->setProperty ("progress", (double) status.progress);
    object->setProperty ("message", status.message);
    return result;
}

ZevirCatalogStatusSource::ZevirCatalogStatusSource (SuiteState& s)
    : state (s)
{
    // What a new state holds before anything has been opened or counted.
    last.zevirCount = state.getProfile().fallbackProductSoundCount;
}

ZevirCatalogStatusSource& ZevirCatalogStatusSource::forModule()
{
    static ZevirCatalogStatusSource source (SuiteState::instance());
    return source;
}

ZevirCatalogStatus ZevirCatalogStatusSource::snapshot()
{
    ZevirCatalogStatus status;
    std::unique_lock<std::mutex> catalog (state.catalogMutex, std::try_to_lock);
    if (catalog.owns_lock())
    {
        if (state.shouldOpenCatalogLazily())
            state.openCatalogDatabase();

        status.isReady = state.catalogDb != nullptr;
        status.soundCount = state.catalogSoundCount;
        status.zevirCount = state.zevirCount;
        status.zevirPackCount = state.zevirPackCount;
        status.packCount = state.catalogPackCount;
        status.isV2Schema = state.hasSoundGroup;
        status.version = state.catalogVersion;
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
} // namespace deze::ambience
