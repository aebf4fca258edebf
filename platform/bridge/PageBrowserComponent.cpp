#include "platform/bridge/PageBrowserComponent.h"

namespace deze::platform
{
// JUCE's web view, kept on the bridge's root: navigations elsewhere (links, scripts
// changing the location) are refused.
class PageBrowserComponent::View : public juce::WebBrowserComponent
{
public:
    explicit View (PageBrowserComponent& ownerIn)
        : owner (ownerIn)
    {
    }

    bool pageAboutToLoad (const juce::String& newUrl) override
    {
        if (!owner.isUnderRoot (newUrl))
            return false;
        owner.lastUrl = newUrl;
        return true;
    }

    void newWindowAttemptingToLoad (const juce::String&) override {}

    // JUCE's web view paints itself white until the browser's window covers it: the
    // editors' dark background instead, so no light frame shows while the page loads.
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff090a0f)); }

private:
    PageBrowserComponent& owner;
};

PageBrowserComponent::PageBrowserComponent (const Options& options, bool loadRoot)
    : bridge (options)
    , view (std::make_unique<View> (*this))
{
    addAndMakeVisible (*view);
    if (loadRoot)
        goToURL (getResourceProviderRoot());
}

PageBrowserComponent::~PageBrowserComponent()
{
    bridge.close();
    view.reset();
}

juce::String PageBrowserComponent::getResourceProviderRoot() const
{
    return bridge.getResourceProviderRoot();
}

bool PageBrowserComponent::isUnderRoot (const juce::String& url) const
{
    return url.startsWith (getResourceProviderRoot()) && !url.contains ("..");
}

bool PageBrowserComponent::goToURL (const juce::String& url)
{
    if (!isUnderRoot (url))
        return false;
    lastUrl = url;
    view->goToURL (url);
    return true;
}

void PageBrowserComponent::emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& payload)
{
    if (isShowing())
        bridge.emitEvent (eventId.toString(), payload);
}

void PageBrowserComponent::resized()
{
    view->setBounds (getLocalBounds());
}
} // namespace deze::platform
