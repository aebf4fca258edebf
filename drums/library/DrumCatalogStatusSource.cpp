/*
 * Turns a catalog status into the page's JSON reply and sets up the module's status source. The
 * source hands its base class `readDrumCatalogFields` as the reader, together with a starting
 * status made from the profile's fallback figures.
 */
#include "drums/library/DrumCatalogStatusSource.h"

namespace deze::drums
{
juce::var drumCatalogStatusToJson (const DrumCatalogStatus& status)
{
    // `result` takes ownership at once, so the reference-counted object is released with the last
    // var that holds it.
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
    object->setProperty ("counting", status.counting);
    return result;
}

namespace
{
// What a new state holds before anything has been opened or counted.
DrumCatalogStatus startingStatus (const SuiteState& state)
{
    DrumCatalogStatus status;
    // The drum and pack counts stay 0 here, as the profile's figures fill only these two.
    status.soundCount = state.getProfile().fallbackSoundCount;
    status.oneShotCount = state.getProfile().fallbackProductSoundCount;
    status.counting = true; // the figures above are stand-ins until a status reads the catalog
    return status;
}
} // namespace

DrumCatalogStatusSource::DrumCatalogStatusSource (SuiteState& s)
    : CatalogStatusSource (s, readDrumCatalogFields, startingStatus (s))
{
}

// The source is made on the first call and shared by all later ones.
DrumCatalogStatusSource& DrumCatalogStatusSource::forModule()
{
    static DrumCatalogStatusSource source (SuiteState::instance());
    return source;
}
} // namespace deze::drums
