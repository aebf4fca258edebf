#pragma once

#include "platform/bridge/PageBridge.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>

namespace deze::platform
{
/** The editor's embedded browser with JUCE 8's page-bridge calls: JUCE 7's web view (in a
    child process on Linux) showing pages served by this component's own PageBridge.

    The browser may only be sent to addresses under getResourceProviderRoot(); the page
    reaches native functions, events and resources through the bridge. Everything here
    runs on the message thread. */
class PageBrowserComponent : public juce::Component, private juce::Timer
{
public:
    // JUCE 8's nested names, so editor code reads the same on either.
    using Options = BridgeOptions;
    using Resource = platform::Resource;
    using ResourceProvider = platform::ResourceProvider;
    using NativeFunction = platform::NativeFunction;
    using NativeFunctionCompletion = platform::NativeFunctionCompletion;
    using NativeEventListener = platform::NativeEventListener;

    /** Starts the bridge and the web view. With loadRoot the view goes to the root at once
        (the provider's "/" answer); otherwise it stays blank until goToURL. */
    explicit PageBrowserComponent (const Options& options, bool loadRoot = false);

    /** Closes the bridge first (waiting native calls are answered, functions released),
        then the web view. */
    ~PageBrowserComponent() override;

    /** "http://127.0.0.1:<port>/<secret>/". A credential: never log it. Unlike JUCE 8's
        static function this belongs to one component, because each has its own secret. */
    juce::String getResourceProviderRoot() const;

    /** Sends the browser to an address under the root. Any other address is refused and
        false returned. */
    bool goToURL (const juce::String& url);

    /** Sends an event to the page while this component is showing (isShowingOnScreen);
        otherwise, or when the page is not listening, the event is dropped. */
    void emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& payload);

    /** Whether this component and all its parents are visible on a window that is not
        minimised. As juce::Component::isShowing, but the window's state is read on a
        connection of our own that never asks a server without a window manager for it:
        JUCE asks for a "WM_STATE" atom it never made, and that fails with an X error at
        every call (the editors ask on every tick of their push timer). */
    bool isShowingOnScreen() const;

    PageBridge& getBridge() noexcept { return bridge; }

    /** The last address the web view was sent to or reported loading. */
    juce::String getLastUrl() const { return lastUrl; }

    void resized() override;

    /** How many times the browser process ended while the page was open and a new one was
        started. */
    int getBrowserRestartCount() const noexcept { return restarts; }

    /** Whether the window shows that the page's browser process ended and a new one starts. */
    bool isShowingBrowserRestart() const { return notice.isVisible(); }

private:
    class View;

    bool isUnderRoot (const juce::String& url) const;

    /** The browser process ended (killed, crashed): says so in the window and starts a new
        one on the page it showed; the page reads its saved state back as it opens. After
        three ends within a minute it stops trying and says how to get the page back. */
    void browserProcessEnded();
    void timerCallback() override;

    PageBridge bridge;
    std::unique_ptr<View> view;
    juce::String lastUrl;
    juce::Label notice;
    int restarts = 0;
    std::vector<juce::uint32> recentEnds;
    size_t subscriptionsAtRestart = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PageBrowserComponent)
};
} // namespace deze::platform
