/*
 * Tests the tool settings window through its storyboard. Its title and tab page follow the
 * persistent tool, its five rows get their settings from segues, and the drawing colour and colour
 * panel state round-trip through saved UI state. A colour chosen in the well becomes the drawing
 * colour, and both hiding the window and quitting write the settings to user defaults. SetUp
 * resets the shared DrawingSettings, removes the three defaults keys the panel reads and writes,
 * and closes the shared colour panel. TearDown repeats this, so no test leaks state into another
 * through these singletons.
 */
#include "Brushes/DrawingSettings.hpp"
#include "UtilityPanels/ToolSettings/NotApplicableTabViewController.hpp"
#include "UtilityPanels/ToolSettings/SettingViewController.hpp"
#include "UtilityPanels/ToolSettings/ToolSettingsViewController.hpp"
#include "UtilityPanels/ToolSettings/ToolSettingsWindowController.hpp"
#include "UtilityPanels/UtilityPanelStoryboards.hpp"
#include "Utils/ValueTransformers.hpp"
#include "coding/KeyedArchiver.hpp"
#include "desktop/base/NSCoderAdditions.hpp"
#include "desktop/dialogs/NSColorPanel.hpp"
#include "desktop/windows/NSStoryboard.hpp"
#include "desktop/windows/NSWindow.hpp"
#include "foundation/UserDefaults.hpp"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace velmora {
namespace {

class ToolSettingsPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        registerValueTransformers();
        registerUtilityPanelStoryboards();
        settings.setUsingStylusEraser(false);
        settings.setPersistentTool(DrawingTool::brush);
        // Several checks compare against the default colour, so each test starts from it.
        settings.color = DrawingSettings::defaultColor();
        // The third key is the saved window frame, removed so a frame saved in one test is not
        // restored in another.
        for (const char* key :
             {ToolSettingsViewController::defaultIdentifier, DrawingSettings::defaultsKey,
              "NSWindow Frame ToolSettingsWindowController"}) {
            UserDefaults::standard().removeObjectForKey(key);
        }
        // The check comes first so that SetUp does not create the shared colour panel just to
        // close it.
        if (NSColorPanel::sharedColorPanelExists()) {
            NSColorPanel::sharedColorPanel().close();
        }
    }
    void TearDown() override { SetUp(); }

    DrawingSettings& settings = DrawingSettings::shared();
};

// The eraser is chosen before the window is made, to check the starting state. The title reads
// "<Tool> Tool Settings"; page 1 holds the brush settings, and page 0 is used for the move tool.
TEST_F(ToolSettingsPanelTest, ThePanelFollowsTheToolInPageAndTitle) {
    settings.setPersistentTool(DrawingTool::eraser);
    auto controller = NSStoryboard::instantiateController<ToolSettingsWindowController>(
        "Tool Settings", "ToolSettings");
    std::shared_ptr<NSWindow> panel = controller->window();
    EXPECT_EQ(panel->title(), "Eraser Tool Settings");
    auto tabs =
        std::dynamic_pointer_cast<NotApplicableTabViewController>(panel->contentViewController());
    ASSERT_TRUE(tabs);
    EXPECT_EQ(tabs->selectedTabViewItemIndex(), 1);

    // Once the window exists, a tool change updates its title and page at once.
    settings.setPersistentTool(DrawingTool::move);
    EXPECT_EQ(panel->title(), "Move Tool Settings");
    EXPECT_EQ(tabs->selectedTabViewItemIndex(), 0);
    settings.setPersistentTool(DrawingTool::brush);
    EXPECT_EQ(panel->title(), "Brush Tool Settings");
    EXPECT_EQ(tabs->selectedTabViewItemIndex(), 1);

    // The five rows got their settings from the segues before they loaded.
    auto page =
        std::dynamic_pointer_cast<ToolSettingsViewController>(tabs->childViewControllers().front());
    ASSERT_TRUE(page);
    std::vector<SettingViewController::Setting> rows;
    for (const auto& child : page->childViewControllers()) {
        rows.push_back(*std::dynamic_pointer_cast<SettingViewController>(child)->setting);
    }
    using S = SettingViewController::Setting;
    EXPECT_EQ(rows,
              (std::vector<S>{S::size, S::hardness, S::opacity, S::spacing, S::stabilization}));
}

TEST_F(ToolSettingsPanelTest, ColourAndColourPanelFrameRoundTrip) {
    auto page = std::make_shared<ToolSettingsViewController>();
    page->loadViewIfNeeded();
    // An empty saved state gives the default colour.
    settings.color = NSColor::colorWithSRGBRed(0.2, 0.4, 0.6, 1);
    UserDefaults::standard().set(DefaultsValue(KeyedArchiver(true).encodedData()),
                                 ToolSettingsViewController::defaultIdentifier);
    page->restoreUIState();
    EXPECT_EQ(*settings.color, *DrawingSettings::defaultColor());

    const NSColorRef chosen = NSColor::colorWithSRGBRed(0.25, 0.5, 0.75, 1);
    // Activating the well opens the shared colour panel. The panel is then moved to a known
    // origin, and the state is saved. Colour and panel are reset afterwards, so the next restore
    // must bring back all of it.
    page->setColor(chosen);
    page->colorWell->activate(true);
    CGRect frame = NSColorPanel::sharedColorPanel().frame();
    frame.origin = {120, 140};
    NSColorPanel::sharedColorPanel().setFrame(frame);
    page->saveUIState();
    settings.color = DrawingSettings::defaultColor();
    NSColorPanel::sharedColorPanel().close();

    // A fresh page restores the colour into the settings and the well, reopens the panel with the
    // well active, and puts the panel back at the saved frame.
    auto next = std::make_shared<ToolSettingsViewController>();
    next->loadViewIfNeeded();
    next->restoreUIState();
    EXPECT_EQ(*settings.color, *chosen);
    EXPECT_EQ(*next->colorWell->color(), *chosen);
    EXPECT_TRUE(NSColorPanel::sharedColorPanel().isVisible());
    EXPECT_TRUE(next->colorWell->isActive());
    EXPECT_EQ(NSColorPanel::sharedColorPanel().frame(), frame);

    // Saved while the colour panel is closed: it stays closed at the next launch.
    NSColorPanel::sharedColorPanel().close();
    // Saving while the panel is closed records it as closed, so the next restore leaves it hidden.
    next->saveUIState();
    auto third = std::make_shared<ToolSettingsViewController>();
    third->loadViewIfNeeded();
    third->restoreUIState();
    EXPECT_FALSE(NSColorPanel::sharedColorPanel().isVisible());
}

// Clicking the well opens the shared panel. A colour set in its dialog reaches DrawingSettings as
// sRGB: QColor(255, 0, 0) becomes (1, 0, 0, 1).
TEST_F(ToolSettingsPanelTest, ColoursChosenInTheWellBecomeTheDrawingColour) {
    auto page = std::make_shared<ToolSettingsViewController>();
    page->loadViewIfNeeded();
    page->colorWell->click();
    NSColorPanel::sharedColorPanel().dialog()->setCurrentColor(QColor(255, 0, 0));
    EXPECT_EQ(*settings.color, *NSColor::colorWithSRGBRed(1, 0, 0, 1));
}

TEST_F(ToolSettingsPanelTest, HidingAndQuittingWriteTheDrawingSettings) {
    auto controller = NSStoryboard::instantiateController<ToolSettingsWindowController>(
        "Tool Settings", "ToolSettings");
    controller->showWindow();
    // The base brush is changed after the window is shown, so the hide has something to write.
    settings.modifyBaseBrush([](Brush& brush) { brush.name = "Saved at hide"; });
    // orderOut alone must write both the drawing settings and the panel's UI state. The first
    // check asserts, because the rest of the test relies on that write.
    controller->window()->orderOut();
    ASSERT_TRUE(UserDefaults::standard().dataForKey(DrawingSettings::defaultsKey));
    EXPECT_TRUE(UserDefaults::standard().dataForKey(ToolSettingsViewController::defaultIdentifier));

    // Both keys are cleared, so the writes below can only come from the quit path.
    UserDefaults::standard().removeObjectForKey(DrawingSettings::defaultsKey);
    UserDefaults::standard().removeObjectForKey(ToolSettingsViewController::defaultIdentifier);
    // invokeMethod with a direct connection emits the application's aboutToQuit signal
    // synchronously, without quitting, so its handlers run before the checks.
    QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection);
    EXPECT_TRUE(UserDefaults::standard().dataForKey(DrawingSettings::defaultsKey));
    EXPECT_TRUE(UserDefaults::standard().dataForKey(ToolSettingsViewController::defaultIdentifier));
}

} // namespace
} // namespace velmora
