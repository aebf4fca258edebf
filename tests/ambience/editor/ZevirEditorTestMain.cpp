// The environment every editor test runs in: the private X server up before JUCE opens its
// display, and the module-wide state in a temporary home whose settings keep the catalog
// update on this machine (a closed local port) and off.

#include "suite/state/SuiteState.h"
#include "tests/common/TempHome.h"
#include "tests/common/XvfbDisplay.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

namespace
{
int ignoreXErrors (Display*, XErrorEvent*)
{
    return 0;
}

struct EditorEnvironment : ::testing::Environment
{
    void SetUp() override
    {
        deze::test::XvfbDisplay::get();
        XSetErrorHandler (ignoreXErrors);
        home = std::make_unique<deze::test::TempHome>();
        const auto folder = deze::SuiteState::instance().getMakerFolder();
        folder.createDirectory();
        folder.getChildFile ("settings.json")
            .replaceWithText ("{\"autoUpdateCatalog\": false, \"catalogEndpoint\": \"http://127.0.0.1:9/\"}");
    }
    void TearDown() override { home.reset(); }
    std::unique_ptr<deze::test::TempHome> home;
};
const auto* const environment = ::testing::AddGlobalTestEnvironment (new EditorEnvironment);
} // namespace
