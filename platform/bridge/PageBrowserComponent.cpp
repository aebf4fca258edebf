#include "platform/bridge/PageBrowserComponent.h"

#include "platform/window/TopLevelWindow.h"

#include <algorithm>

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

    // The browser process's end comes as this error (see cmake/DezeJuce.cmake); the view is
    // replaced after this call has returned.
    bool pageLoadHadNetworkError (const juce::String& errorInfo) override
    {
        if (errorInfo != "deze-browser-host-gone")
            return true;
        juce::Component::SafePointer<PageBrowserComponent> safeOwner (&owner);
        juce::MessageManager::callAsync (
            [safeOwner]
            {
                if (safeOwner != nullptr)
                    safeOwner->browserProcessEnded();
            });
        return false;
    }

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
    notice.setColour (juce::Label::backgroundColourId, juce::Colour (0xf03a1519));
    notice.setColour (juce::Label::textColourId, juce::Colour (0xffffd5d5));
    notice.setColour (juce::Label::outlineColourId, juce::Colour (0xffeb5757));
    notice.setJustificationType (juce::Justification::centred);
    notice.setFont (juce::Font (15.0f));
    addChildComponent (notice);
    if (loadRoot)
        goToURL (getResourceProviderRoot());
}

PageBrowserComponent::~PageBrowserComponent()
{
    stopTimer();
    bridge.close();
    view.reset();
}

void PageBrowserComponent::browserProcessEnded()
{
    const auto now = juce::Time::getMillisecondCounter();
    recentEnds.erase (
        std::remove_if (recentEnds.begin(), recentEnds.end(), [now] (juce::uint32 t) { return now - t > 60000; }),
        recentEnds.end());
    recentEnds.push_back (now);

    view.reset();
    if (recentEnds.size() > 3)
    {
        stopTimer();
        notice.setText ("The page's browser process keeps ending. Close this window and open it again.",
                        juce::dontSendNotification);
        notice.setVisible (true);
        resized();
        return;
    }

    ++restarts;
    notice.setText ("The page's browser process ended. Starting it again...", juce::dontSendNotification);
    notice.setVisible (true);
    subscriptionsAtRestart = bridge.getEventStream().getSubscriptionCount();
    view = std::make_unique<View> (*this);
    addAndMakeVisible (*view);
    resized();
    const auto address = lastUrl.isNotEmpty() ? lastUrl : getResourceProviderRoot();
    lastUrl = address;
    view->goToURL (address);
    startTimer (250);
}

// The notice goes once the new page has opened its event connection (the page is back).
void PageBrowserComponent::timerCallback()
{
    if (bridge.getEventStream().getSubscriptionCount() > subscriptionsAtRestart)
    {
        stopTimer();
        notice.setVisible (false);
        resized();
    }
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
    if (view != nullptr)
        view->goToURL (url);
    return true;
}

void PageBrowserComponent::emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& payload)
{
    if (isShowingOnScreen())
        bridge.emitEvent (eventId.toString(), payload);
}

bool PageBrowserComponent::isShowingOnScreen() const
{
    for (const juce::Component* c = this; c != nullptr; c = c->getParentComponent())
        if (!c->isVisible())
            return false;
    auto* peer = getPeer();
    return peer != nullptr && !windowIsMinimised (peer->getNativeHandle());
}

// The web view is a window of its own that nothing can be drawn over: while the notice shows,
// it takes a strip above the view.
void PageBrowserComponent::resized()
{
    auto area = getLocalBounds();
    if (notice.isVisible())
        notice.setBounds (area.removeFromTop (32));
    if (view != nullptr)
        view->setBounds (area);
}
} // namespace deze::platform
