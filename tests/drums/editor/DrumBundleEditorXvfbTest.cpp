// The built "Deze Drums" bundle loaded through JUCE's VST3 hosting, its editor opened in a
// window under the private X server of this test binary: the web view shows the page that
// the bundle carries in Contents/Resources/ui. A screenshot is kept in the test artifacts.

#include "suite/state/SuiteState.h"
#include "tests/common/ProxyEnvironment.h"
#include "tests/common/TestTimeouts.h"
#include "tests/common/XvfbDisplay.h"
#include "tests/suite/editor/RawHttpEchoServer.h"
#include "tools/testhost/PluginHost.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>
#include <string>

namespace
{
// Pixels of `area` on the screen within 40 (per channel) of `colour`.
int pixelsNear (juce::Rectangle<int> area, juce::Colour colour)
{
    Display* display = XOpenDisplay (deze::test::XvfbDisplay::get().displayName().c_str());
    if (display == nullptr)
        return -1;
    area = area.getIntersection (
        {0, 0, DisplayWidth (display, DefaultScreen (display)), DisplayHeight (display, DefaultScreen (display))});
    int count = -1;
    if (auto* image = area.isEmpty() ? nullptr
                                     : XGetImage (display, DefaultRootWindow (display), area.getX(), area.getY(),
                                                  (unsigned int) area.getWidth(), (unsigned int) area.getHeight(),
                                                  AllPlanes, ZPixmap))
    {
        count = 0;
        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
            {
                const auto pixel = XGetPixel (image, x, y);
                const int r = (int) ((pixel >> 16) & 0xff), g = (int) ((pixel >> 8) & 0xff), b = (int) (pixel & 0xff);
                if (std::abs (r - colour.getRed()) < 40 && std::abs (g - colour.getGreen()) < 40 &&
                    std::abs (b - colour.getBlue()) < 40)
                    ++count;
            }
        XDestroyImage (image);
    }
    XCloseDisplay (display);
    return count;
}

// The built bundle loaded through JUCE's VST3 hosting and prepared. The bundle's own suite
// state reads the settings of this test's home when it loads: the window opens at zoom 1,
// which the private screen shows whole.
std::unique_ptr<juce::AudioPluginInstance> loadBundleAtZoomOne (const juce::File& bundle, juce::String& error)
{
    const auto settings = deze::SuiteState::instance().getMakerFolder().getChildFile ("vodo_dere_settings.json");
    const auto savedSettings = settings.loadFileAsString();
    settings.replaceWithText ("{\"uiZoom\": 1.0}");
    auto plugin = deze::host::loadPlugin (bundle, 48000.0, 512, error);
    settings.replaceWithText (savedSettings);
    if (plugin != nullptr)
        deze::host::preparePlugin (*plugin, 48000.0, 512);
    return plugin;
}

// Pixels of the page's accent colour in the editor's area once the page has painted (the
// editor and the web view behind the page are its dark background), waiting until it has or
// a run would otherwise hang.
int accentPixelsShown (juce::Component& editor)
{
    const juce::Colour accent (0xffff7a2f);
    int accentPixels = 0;
    for (const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) deze::test::pageOpenWait().count();
         accentPixels < 1000 && juce::Time::getMillisecondCounter() < until;)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (250);
        accentPixels = pixelsNear (editor.getScreenBounds(), accent);
    }
    return accentPixels;
}
} // namespace

TEST (DrumBundleEditorOnXvfb, TheInstalledBundlesEditorShowsItsPage)
{
    ASSERT_TRUE (deze::test::XvfbDisplay::get().started()) << deze::test::XvfbDisplay::get().failure;
    const juce::File module (DEZE_DRUMS_VST3_MODULE);
    const auto bundle = module.getParentDirectory().getParentDirectory().getParentDirectory();
    ASSERT_TRUE (bundle.getChildFile ("Contents/Resources/ui/index.html").existsAsFile());

    juce::String error;
    auto plugin = loadBundleAtZoomOne (bundle, error);
    ASSERT_NE (plugin, nullptr) << error;

    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    editor->addToDesktop (0);
    editor->setVisible (true);
    EXPECT_EQ (editor->getWidth(), 1180);
    EXPECT_EQ (editor->getHeight(), 800);
    EXPECT_GE (accentPixelsShown (*editor), 1000) << "the page did not show";

    const auto artifacts = juce::File (juce::String (DEZE_BINARY_DIR) + "/test-artifacts");
    artifacts.createDirectory();
    const auto shot = artifacts.getChildFile ("drums-bundle-editor.png");
    shot.deleteFile();
    juce::ChildProcess import;
    ASSERT_TRUE (import.start (juce::StringArray{"import", "-display", deze::test::XvfbDisplay::get().displayName(),
                                                 "-window", "root", shot.getFullPathName()}));
    import.waitForProcessToFinish (30000);
    EXPECT_TRUE (shot.existsAsFile()) << "import (imagemagick) wrote no screenshot";

    editor->setVisible (false);
    editor.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    plugin->releaseResources();
}

// The host passes an environment that names a proxy (common on company desktops): the
// bundle's editor still shows its page, and the proxy (a recording server on 127.0.0.1)
// receives nothing: neither the page's address with its secret nor a native call.
TEST (DrumBundleEditorOnXvfb, TheEditorShowsItsPageWithAProxyInTheEnvironment)
{
    ASSERT_TRUE (deze::test::XvfbDisplay::get().started()) << deze::test::XvfbDisplay::get().failure;
    const juce::File module (DEZE_DRUMS_VST3_MODULE);
    const auto bundle = module.getParentDirectory().getParentDirectory().getParentDirectory();

    deze::test::RawHttpEchoServer proxy;
    int accentPixels = 0;
    {
        const deze::test::ProxyEnvironment environment (proxy.url ("").toStdString());
        juce::String error;
        auto plugin = loadBundleAtZoomOne (bundle, error);
        ASSERT_NE (plugin, nullptr) << error;
        {
            std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
            ASSERT_NE (editor, nullptr);
            editor->addToDesktop (0);
            editor->setVisible (true);
            accentPixels = accentPixelsShown (*editor);
            editor->setVisible (false);
        }
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
        plugin->releaseResources();
    }

    EXPECT_GE (accentPixels, 1000) << "the page did not show";
    // The plug-in's own catalog check may take the host's proxy (this test's catalog address
    // is a closed local port); nothing of the page may.
    for (const auto& request : proxy.requests())
        EXPECT_NE (request.target.find ("catalog_version.json"), std::string::npos)
            << "page traffic reached the proxy: " << request.target;
}
