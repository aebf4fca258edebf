/*
 * Copies the catalog's figures out of the suite state into a status, and turns a status into the
 * page's reply object. The source hands its base class the copying function and a starting status,
 * and one shared source serves the whole module.
 */
#include "ambience/library/ZevirCatalogStatus.h"

namespace deze::ambience
{
juce::var catalogStatusToJson (const ZevirCatalogStatus& status)
{
    auto* object = new juce::DynamicObject();
    // The var owns the object from here on; the raw pointer only adds properties to it.
    juce::var result (object);
    object->setProperty ("isReady", status.isReady);
    object->setProperty ("isUpdating", status.isUpdating);
    object->setProperty ("soundCount", status.soundCount);
    object->setProperty ("zevirCount", status.zevirCount);
    object->setProperty ("zevirPackCount", status.zevirPackCount);
    object->setProperty ("packCount", status.packCount);
    object->setProperty ("isV2Schema", status.isV2Schema);
    object->setProperty ("version", status.version);
    // `juce::var` has no constructor for float, so the cast names the one to use.
    object->setProperty ("progress", (double) status.progress);
    object->setProperty ("message", status.message);
    return result;
}

namespace
{
void readZevirCatalogFields (const SuiteState& state, ZevirCatalogStatus& status)
{
    // The updating flag, the progress and the message are not part of the catalog's fields and
    // stay as they are.
    status.isReady = state.catalogDb != nullptr;
    status.soundCount = state.catalogSoundCount;
    status.zevirCount = state.zevirCount;
    status.zevirPackCount = state.zevirPackCount;
    status.packCount = state.catalogPackCount;
    status.isV2Schema = state.hasSoundGroup;
    status.version = state.catalogVersion;
}

// What a new state holds before anything has been opened or counted.
ZevirCatalogStatus startingStatus (const SuiteState& state)
{
    ZevirCatalogStatus status;
    status.zevirCount = state.getProfile().fallbackProductSoundCount;
    return status;
}
} // namespace

ZevirCatalogStatusSource::ZevirCatalogStatusSource (SuiteState& s)
    : CatalogStatusSource (s, readZevirCatalogFields, startingStatus (s))
{
}

ZevirCatalogStatusSource& ZevirCatalogStatusSource::forModule()
{
    // Built on the first call, which C++ guards against concurrent callers; later calls get the
    // same source.
    static ZevirCatalogStatusSource source (SuiteState::instance());
    return source;
}
} // namespace deze::ambience
