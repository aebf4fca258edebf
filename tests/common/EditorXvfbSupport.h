#pragma once

// The editor tests' shared setup: a private X server up before JUCE opens its display, the
// module-wide state in a temporary home with the settings files each binary needs, the
// editor opened in a top-level window as a host shows it, and native calls made through
// the page bridge's registry as the page makes them.

#include "platform/bridge/EventStream.h"
#include "tests/common/TempHome.h"
#include "tests/common/XvfbDisplay.h"

#include "suite/editor/UiFolderSearch.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace deze::test
{
/** The environment of an editor test binary. Before anything opens a display it starts
    the private X server, ignores X errors (a window closed under a pending request must
    not end the test) and sandboxes the module-wide state in a temporary home whose
    maker folder holds `files` (name, text), e.g. settings that keep the catalog update on
    this machine. It names the page folders the editors show, from the checkout, so no test
    depends on where the checkout lies. Each binary registers it once, through addEditorXvfbEnvironment. */
class EditorXvfbEnvironment : public ::testing::Environment
{
public:
    using Files = std::vector<std::pair<std::string, std::string>>;

    /** `checkoutPage`: the product's page folder in the checkout ("drums/ui"), named for
        every editor the binary opens with the checkout's page kit; empty: only the kit is
        named (the tests name the page themselves). */
    EditorXvfbEnvironment (Files makerFiles, std::string checkoutPage)
        : files (std::move (makerFiles))
        , page (std::move (checkoutPage))
    {
    }

    void SetUp() override;
    void TearDown() override { home.reset(); }

private:
    Files files;
    std::string page;
    std::unique_ptr<TempHome> home;
};

/** Registers the editor environment of this binary with gtest (which owns it). */
inline const ::testing::Environment* addEditorXvfbEnvironment (EditorXvfbEnvironment::Files makerFiles,
                                                               std::string checkoutPage = {})
{
    return ::testing::AddGlobalTestEnvironment (
        new EditorXvfbEnvironment (std::move (makerFiles), std::move (checkoutPage)));
}

inline void pump (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

/** The editor in a top-level window of its own, as a host shows it. */
template <typename Processor, typename Editor> struct OpenEditorWindow
{
    explicit OpenEditorWindow (Processor& p)
        : processor (p)
    {
        createdMs = juce::Time::getMillisecondCounter(); // before the constructor's resize
        editor.reset (dynamic_cast<Editor*> (processor.createEditorIfNeeded()));
        if (editor != nullptr)
        {
            editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
            editor->setVisible (true);
        }
    }
    ~OpenEditorWindow() { close(); }

    void close()
    {
        if (editor != nullptr)
            processor.editorBeingDeleted (editor.get());
        editor.reset();
    }

    Processor& processor;
    std::unique_ptr<Editor> editor;
    juce::uint32 createdMs = 0;
};

/** A folder holding a page with no script of its own, named as the page of every editor
    opened while it lives (the kit stays as it was). The bridge still adds its script, so the
    editor's web view connects to the event stream, but the page asks for nothing. */
class QuietPage
{
public:
    QuietPage();
    ~QuietPage();
    const juce::File& folder() const { return holder.getFile(); }

private:
    juce::TemporaryFile holder;
    NamedPageFolders before;
};

/** The test's own connection to an editor's event stream. The editor's web view loads its
    page as well, and a page that connects is sent the full state on the next tick, a push the
    test did not cause and cannot time. Each window of events therefore says how many other
    connections opened during it or during the window before it (a connection the previous
    window saw may be answered on the first tick of this one), so that a test can tell those
    pushes from the ones its own sources caused. Message thread. */
class OwnEventConnection
{
public:
    struct Window
    {
        juce::Array<juce::var> messages; // parsed, in arrival order
        size_t othersOpened = 0;

        int count (const juce::String& eventId) const;
        juce::String eventIds() const;
    };

    explicit OwnEventConnection (platform::EventStream& stream);
    ~OwnEventConnection();

    /** The events received while the message loop runs for `ms`. */
    Window within (int ms);
    /** Waits up to `boundMs` for the first event, then collects `thenMs` more. */
    Window firstEvents (int boundMs, int thenMs);
    /** Windows of `ms` until one in which no other connection opened (at most `boundMs` in
        all); that window, or the last one tried. */
    Window quietWindow (int ms, int boundMs);

private:
    void read (Window& window);

    platform::EventStream& stream;
    // The subscription count at the start of the previous window; at first, the count with
    // the test's own connection and no other added.
    size_t previousStart = 0;
    std::shared_ptr<platform::EventStream::Subscriber> subscriber;
};

/** Calls a native function through the page bridge's registry, as the page would, and
    waits on the message thread for its one reply. */
template <typename Editor>
juce::var callNative (Editor& editor, const juce::String& name, const juce::Array<juce::var>& args = {},
                      int waitMs = 2000)
{
    juce::var reply;
    bool answered = false;
    editor.getBrowser()->getBridge().getDispatcher().call (name, args,
                                                           [&] (const juce::var& r)
                                                           {
                                                               reply = r;
                                                               answered = true;
                                                           });
    for (int waited = 0; waited < waitMs && !answered; waited += 10)
        pump (10);
    EXPECT_TRUE (answered) << name;
    return reply;
}
} // namespace deze::test
