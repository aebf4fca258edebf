// Serves a UI folder through a page bridge for the browser tests, with a few native
// functions and events to exercise every path of the bridge.
//
//   bridge_test_server <ui folder> [--window]
//   bridge_test_server --help
//
// Prints "ROOT <address>" on its first line once the bridge listens, then runs until its
// standard input closes. With --window it also opens a window with the web view (for
// tests under Xvfb) and prints "NATIVE <name>" whenever the page calls "echo". A page
// reports its findings through the native function "reportResults", printed as
// "RESULTS <json>".

#include "platform/bridge/PageBrowserComponent.h"
#include "platform/workers/ReplyFromWorker.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>

#include <atomic>
#include <iostream>
#include <string>
#include <thread>

using namespace deze::platform;

namespace
{
juce::String mimeTypeFor (const juce::File& file)
{
    const auto extension = file.getFileExtension().toLowerCase();
    if (extension == ".html")
        return "text/html; charset=utf-8";
    if (extension == ".js")
        return "application/javascript; charset=utf-8";
    if (extension == ".css")
        return "text/css; charset=utf-8";
    if (extension == ".json")
        return "application/json; charset=utf-8";
    if (extension == ".txt")
        return "text/plain; charset=utf-8";
    return "application/octet-stream";
}

ResourceProvider folderProvider (const juce::File& folder)
{
    return [folder] (const juce::String& path) -> std::optional<Resource>
    {
        auto relative = path.upToFirstOccurrenceOf ("?", false, false).trimCharactersAtStart ("/\\");
        if (relative.isEmpty())
            relative = "index.html";
        if (relative.contains (".."))
            return std::nullopt;
        const auto file = folder.getChildFile (relative);
        if (!file.isAChildOf (folder) || !file.existsAsFile())
            return std::nullopt;
        juce::MemoryBlock block;
        if (!file.loadFileAsData (block))
            return std::nullopt;
        return Resource{toBytes (block.getData(), block.getSize()), mimeTypeFor (file)};
    };
}

juce::var okReply (const juce::String& key, const juce::var& value)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("ok", true);
    object->setProperty (key, value);
    return juce::var (object);
}

// Without a window manager, Xlib's default handler ends the process on harmless errors.
int ignoreXErrors (Display*, XErrorEvent*)
{
    return 0;
}

// Stands in for an editor: the component whose lifetime decides whether worker replies land.
struct TestEditor : juce::Component
{
};
} // namespace

int main (int argc, char** argv)
{
    const char* usage = "usage: bridge_test_server <ui folder> [--window]\n"
                        "Serves the UI folder through a page bridge on 127.0.0.1 with test native\n"
                        "functions; prints \"ROOT <address>\" once it listens and runs until its\n"
                        "standard input closes.\n"
                        "\n"
                        "  --window   also show the page in JUCE's web view in a window (needs a\n"
                        "             display); prints \"NATIVE echo\" whenever the page calls \"echo\"\n"
                        "  --help     this text\n";

    const char* folderArgument = nullptr;
    bool withWindow = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h")
        {
            std::cout << usage;
            return 0;
        }
        if (arg == "--window")
            withWindow = true;
        else if (arg.rfind ("--", 0) != 0 && folderArgument == nullptr)
            folderArgument = argv[i];
        else
        {
            std::cerr << "unknown argument " << arg << "\n" << usage;
            return 2;
        }
    }
    if (folderArgument == nullptr)
    {
        std::cerr << usage;
        return 2;
    }

    if (withWindow)
        XSetErrorHandler (ignoreXErrors);

    juce::ScopedJuceInitialiser_GUI juceGlobals;
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (folderArgument);

    {
        WorkerGroup workers;
        TestEditor editor;
        std::atomic<int> bumps{0};
        std::unique_ptr<PageBridge> headlessBridge;
        std::unique_ptr<PageBrowserComponent> browser;
        std::unique_ptr<juce::DocumentWindow> window;

        auto emitToPage = [&] (const juce::String& eventId, const juce::var& payload)
        {
            if (browser != nullptr)
                browser->emitEventIfBrowserIsVisible (eventId, payload);
            else if (headlessBridge != nullptr)
                headlessBridge->emitEvent (eventId, payload);
        };
        auto note = [withWindow] (const juce::String& name)
        {
            if (withWindow)
                std::cout << "NATIVE " << name << std::endl;
        };

        const auto options =
            BridgeOptions{}
                .withResourceProvider (folderProvider (folder))
                .withInitialisationData ("vendor", "Deze Audio")
                .withNativeFunction ("echo",
                                     [&] (const juce::Array<juce::var>& args, NativeFunctionCompletion done)
                                     {
                                         note ("echo");
                                         done (okReply ("args", juce::var (args)));
                                     })
                .withNativeFunction ("slowDouble",
                                     [&] (const juce::Array<juce::var>& args, NativeFunctionCompletion done)
                                     {
                                         const auto value = (double) args[0];
                                         replyFromWorker (workers, editor, std::move (done),
                                                          [value] (const WorkerStop& stop)
                                                          {
                                                              for (int step = 0; step < 5 && !stop.requested(); ++step)
                                                                  std::this_thread::sleep_for (
                                                                      std::chrono::milliseconds (10));
                                                              return okReply ("value", value * 2);
                                                          });
                                     })
                .withNativeFunction ("emitTestEvent",
                                     [&] (const juce::Array<juce::var>& args, NativeFunctionCompletion done)
                                     {
                                         emitToPage (args[0]["name"].toString(), args[0]["payload"]);
                                         done (true);
                                     })
                .withNativeFunction ("bump", [&] (const juce::Array<juce::var>&, NativeFunctionCompletion done)
                                     { done (++bumps); })
                .withNativeFunction ("bumpCount", [&] (const juce::Array<juce::var>&, NativeFunctionCompletion done)
                                     { done (bumps.load()); })
                .withNativeFunction ("reportResults",
                                     [&] (const juce::Array<juce::var>& args, NativeFunctionCompletion done)
                                     {
                                         std::cout << "RESULTS " << juce::JSON::toString (args[0], true) << std::endl;
                                         done (true);
                                     })
                .withEventListener ("pageSaid",
                                    [&] (const juce::var& payload) { emitToPage ("nativeHeard", payload); });

        if (withWindow)
        {
            browser = std::make_unique<PageBrowserComponent> (options);
            browser->setSize (800, 600);
            window = std::make_unique<juce::DocumentWindow> ("Bridge test", juce::Colours::black, 0);
            window->setUsingNativeTitleBar (false);
            window->setContentNonOwned (browser.get(), true);
            window->setTopLeftPosition (0, 0);
            window->setVisible (true);
            browser->goToURL (browser->getResourceProviderRoot() + "index.html");
            std::cout << "ROOT " << browser->getResourceProviderRoot() << std::endl;
        }
        else
        {
            headlessBridge = std::make_unique<PageBridge> (options);
            std::cout << "ROOT " << headlessBridge->getResourceProviderRoot() << std::endl;
        }

        std::thread stdinWatcher (
            []
            {
                std::string line;
                while (std::getline (std::cin, line))
                {
                }
                juce::MessageManager::getInstance()->stopDispatchLoop();
            });

        juce::MessageManager::getInstance()->runDispatchLoop();
        stdinWatcher.join();

        window.reset();
        browser.reset();
        headlessBridge.reset();
        workers.stopAndWait();
    }
    return 0;
}
