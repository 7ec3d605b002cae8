/*
 * Tests where the utility panels are placed. UtilityPanelPlace::defaultFrameOrigin takes a panel
 * size, the visible area and a band kept clear at the top, and returns a bottom-left origin. That
 * origin hangs the panel from the top-left or top-right corner, with offsets, and is then pushed
 * back into the area. The second test builds the four panel controllers from their storyboards
 * with their saved frames cleared, and checks that the resulting frames line up along the top of
 * the first screen.
 */
#include "UtilityPanels/Layers/LayersWindowController.hpp"
#include "UtilityPanels/ToolSettings/ToolSettingsWindowController.hpp"
#include "UtilityPanels/Tools/ToolsPresetsWindowController.hpp"
#include "UtilityPanels/Tools/ToolsWindowController.hpp"
#include "UtilityPanels/UtilityPanelPlace.hpp"
#include "UtilityPanels/UtilityPanelStoryboards.hpp"
#include "Utils/ValueTransformers.hpp"
#include "desktop/display/NSScreen.hpp"
#include "desktop/windows/NSStoryboard.hpp"
#include "desktop/windows/NSWindow.hpp"
#include "foundation/UserDefaults.hpp"
#include "support/ClearedDefaultsScope.hpp"

#include <QMenuBar>
#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(UtilityPanelPlace, PanelsHangBelowTheClearBandFromTheTopCornersAndStayInView) {
    struct Case {
        const char* name;
        UtilityPanelPlace place;
        CGSize panel;
        CGRect area;
        double clearTop;
        CGPoint origin;
    };
    // Inset from the right: x = 1920 − 10 − 340 = 1570 and y = 1080 − 47 − 420 = 613. Too low: 600
    // − 50 − 500 − 320 is negative, so the origin is clamped to 0. Taller than the area: the
    // origin is 600 − 700 = −100, which keeps the top edge at the area's top. Wider than the area:
    // 800 − 900 would be −100, so x is clamped to 0.
    const Case cases[] = {
        {"top left", {0, 0, false}, {68, 160}, {{0, 40}, {1600, 960}}, 50, {0, 960 - 50 - 160}},
        {"below another",
         {0, 188, false},
         {220, 320},
         {{0, 0}, {1600, 1000}},
         50,
         {0, 1000 - 50 - 188 - 320}},
        {"top right", {0, 0, true}, {340, 420}, {{0, 0}, {1600, 1000}}, 0, {1260, 1000 - 420}},
        {"inset from the right",
         {10, 0, true},
         {340, 420},
         {{0, 0}, {1920, 1080}},
         47,
         {1570, 1080 - 47 - 420}},
        {"too low for the screen: at the bottom",
         {0, 500, false},
         {220, 320},
         {{0, 0}, {800, 600}},
         50,
         {0, 0}},
        {"taller than the screen: top in view",
         {0, 0, false},
         {290, 700},
         {{0, 0}, {800, 600}},
         50,
         {0, -100}},
        {"wider than the screen: left edge in view",
         {0, 0, true},
         {900, 100},
         {{0, 0}, {800, 600}},
         50,
         {0, 600 - 50 - 100}},
    };
    for (const auto& c : cases) {
        // The points are compared exactly, so any rounding in defaultFrameOrigin would fail these
        // cases.
        EXPECT_EQ(c.place.defaultFrameOrigin(c.panel, c.area, c.clearTop), c.origin) << c.name;
    }
}

TEST(UtilityPanelPlace, TheStoryboardsPutThePanelsAlongTheTopOnFirstRun) {
    std::vector<std::string> keys;
    for (const char* name : {"ToolsWindowController", "ToolsPresetsWindowController",
                             "ToolSettingsWindowController", "LayersWindowController"}) {
        keys.push_back(NSWindow::frameDefaultsKey(name));
    }
    // Only the saved frames of the four panels are cleared for this scope, so each storyboard
    // controller gets its default placement.
    const test::ClearedDefaultsScope cleared(keys);
    // Both registrations happen before the storyboards are instantiated.
    registerValueTransformers();
    registerUtilityPanelStoryboards();
    const CGRect frames[] = {
        NSStoryboard::instantiateController<ToolsWindowController>("Tools", "Tools")
            ->window()
            ->frame(),
        NSStoryboard::instantiateController<ToolsPresetsWindowController>("Tools Presets",
                                                                          "PresetsPanel")
            ->window()
            ->frame(),
        NSStoryboard::instantiateController<ToolSettingsWindowController>("Tool Settings",
                                                                          "ToolSettings")
            ->window()
            ->frame(),
        NSStoryboard::instantiateController<LayersWindowController>("Layers", "Layers")
            ->window()
            ->frame()};
    // The frames are checked against the visible frame of the first screen.
    const CGRect area = NSScreen::screens().front()->visibleFrame();
    // Below a maximised document window's title bar and menu bar.
    QMenuBar bar;
    bar.addMenu(QStringLiteral("Help"));
    const double top = frames[0].maxY();
    // The top of the tools panel must sit at least one title-bar allowance plus one menu-bar
    // height below the visible top, and at most twice that far.
    EXPECT_LE(top, area.maxY() - UtilityPanelPlace::titleBarAllowance - bar.sizeHint().height());
    EXPECT_GE(top,
              area.maxY() - 2 * UtilityPanelPlace::titleBarAllowance - 2 * bar.sizeHint().height());
    // The frames hold the decorations last seen on a panel (none before one shows).
    const double toolsDecorations = frames[0].height() - 160;
    EXPECT_EQ(frames[1].maxY(),
              frames[0].minY() + toolsDecorations - UtilityPanelPlace::titleBarAllowance)
        << "presets under the tools";
    EXPECT_EQ(frames[2].maxY(), top) << "tool settings";
    EXPECT_EQ(frames[3].maxY(), top) << "layers";
    // The tools panel starts at the left edge of the area and the layers panel ends at its right
    // edge.
    EXPECT_EQ(frames[0].minX(), area.minX());
    EXPECT_EQ(frames[3].maxX(), area.maxX());
}

} // namespace
} // namespace velmora
