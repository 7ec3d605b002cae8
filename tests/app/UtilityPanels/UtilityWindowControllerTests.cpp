/*
 * Tests how UtilityWindowController subclasses behave as floating panels. Each controller built
 * here gets a window loader that returns a 100×80 NSPanel at (300, 300). The tests check first-run
 * placement at defaultFrameOrigin from the visible origin, the panel flags, the autosave name,
 * restoring of a saved frame, and which undo manager the panel reports. The fixture removes the
 * four classes' saved frames before and after each test and clears the front-document provider.
 */
#include "UtilityPanels/Layers/LayersWindowController.hpp"
#include "UtilityPanels/ToolSettings/ToolSettingsWindowController.hpp"
#include "UtilityPanels/Tools/ToolsPresetsWindowController.hpp"
#include "UtilityPanels/Tools/ToolsWindowController.hpp"
#include "desktop/undo/UndoManager.hpp"
#include "desktop/windows/NSPanel.hpp"
#include "foundation/UserDefaults.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// The loader's frame at (300, 300) is replaced by first-run placement, and the first test checks
// exactly that replacement.
template <class Controller> std::shared_ptr<Controller> makePanelController(CGPoint origin) {
    auto controller = std::make_shared<Controller>();
    controller->defaultFrameOrigin = origin;
    controller->setWindowLoader([] {
        return std::make_shared<NSPanel>(CGRect{{300, 300}, {100, 80}});
    });
    return controller;
}

// The comparisons are strict, so two frames that only share an edge do not count as overlapping.
bool overlap(const CGRect& a, const CGRect& b) {
    return a.minX() < b.maxX() && b.minX() < a.maxX() && a.minY() < b.maxY() && b.minY() < a.maxY();
}

// This responder hands back its own manager, so a test can tell whether a panel's undo came
// through the responder chain.
class UndoSource : public NSResponder {
public:
    std::shared_ptr<UndoManager> undoManager() override { return manager; }
    std::shared_ptr<UndoManager> manager = std::make_shared<UndoManager>();
};

class UtilityWindowControllerTest : public ::testing::Test {
protected:
    void SetUp() override { clearFrames(); }
    void TearDown() override {
        clearFrames();
        // An empty provider restores the responder-chain fallback for the tests that follow.
        UtilityWindowController::setFrontDocumentUndoManagerProvider({});
    }
    static void clearFrames() {
        for (const char* name : {"ToolsPresetsWindowController", "ToolSettingsWindowController",
                                 "ToolsWindowController", "LayersWindowController"}) {
            UserDefaults::standard().removeObjectForKey(NSWindow::frameDefaultsKey(name));
        }
    }
};

// The 100×80 panels sit at x offsets 0 and 140 and y offsets 0 and 120. Because 100 < 140 and 80 <
// 120, the four frames leave gaps and none overlap.
TEST_F(UtilityWindowControllerTest, FirstRunPlacesEachPanelAtItsOffsetFromTheVisibleOrigin) {
    auto presets = makePanelController<ToolsPresetsWindowController>({0, 0});
    auto settings = makePanelController<ToolSettingsWindowController>({0, 120});
    auto tools = makePanelController<ToolsWindowController>({140, 0});
    auto layers = makePanelController<LayersWindowController>({140, 120});
    std::shared_ptr<NSScreen> screen = NSScreen::screens().front();
    const CGPoint visible = screen->visibleFrame().origin;
    std::vector<CGRect> frames;
    for (const std::shared_ptr<UtilityWindowController>& controller :
         std::vector<std::shared_ptr<UtilityWindowController>>{presets, settings, tools, layers}) {
        auto panel = std::dynamic_pointer_cast<NSPanel>(controller->window());
        ASSERT_TRUE(panel);
        EXPECT_TRUE(panel->isFloatingPanel());
        EXPECT_TRUE(panel->becomesKeyOnlyIfNeeded());
        // Each panel's delegate is the controller that owns it.
        EXPECT_EQ(panel->delegate(), std::dynamic_pointer_cast<NSWindowDelegate>(controller));
        EXPECT_FALSE(controller->shouldCascadeWindows());
        // The autosave name is the class name, which is also the name clearFrames passes to
        // frameDefaultsKey.
        EXPECT_EQ(panel->frameAutosaveName(), controller->className());
        const CGPoint expected{visible.x + controller->defaultFrameOrigin.x,
                               visible.y + controller->defaultFrameOrigin.y};
        EXPECT_EQ(panel->frame().origin, expected) << controller->className();
        // Each new frame is checked against every panel placed before it.
        for (const CGRect& other : frames) {
            EXPECT_FALSE(overlap(panel->frame(), other)) << controller->className();
        }
        frames.push_back(panel->frame());
    }
    EXPECT_EQ(presets->className(), "ToolsPresetsWindowController");
    EXPECT_EQ(settings->className(), "ToolSettingsWindowController");
    EXPECT_EQ(tools->className(), "ToolsWindowController");
    EXPECT_EQ(layers->className(), "LayersWindowController");
}

// The first controller is destroyed at the end of the inner block after saving its frame. A second
// controller of the same class must take that saved frame instead of being placed at its default
// origin of (0, 0).
TEST_F(UtilityWindowControllerTest, AStoredFrameIsRestoredAndNotMoved) {
    const CGRect moved{{210, 170}, {100, 80}};
    {
        auto first = makePanelController<ToolsWindowController>({0, 0});
        first->window()->setFrame(moved);
        first->window()->saveFrameUsingName(first->className());
    }
    auto next = makePanelController<ToolsWindowController>({0, 0});
    EXPECT_EQ(next->window()->frame(), moved);
}

// With no provider, undo comes from the responder chain. A provider that returns null also falls
// back to the chain. Only a non-null manager from the provider takes over.
TEST_F(UtilityWindowControllerTest, UndoGoesToTheFrontDocumentElseToTheResponderChain) {
    auto controller = makePanelController<ToolsPresetsWindowController>({0, 0});
    auto chain = std::make_shared<UndoSource>();
    controller->setNextResponder(chain);
    std::shared_ptr<NSWindow> panel = controller->window();
    EXPECT_EQ(panel->undoManager(), chain->manager);

    auto documentUndo = std::make_shared<UndoManager>();
    std::shared_ptr<UndoManager> front;
    // The lambda captures front by reference, so assigning front below changes what the provider
    // returns without registering it again.
    UtilityWindowController::setFrontDocumentUndoManagerProvider([&] { return front; });
    EXPECT_EQ(panel->undoManager(), chain->manager); // no front document
    front = documentUndo;
    EXPECT_EQ(panel->undoManager(), documentUndo);
}

} // namespace
} // namespace velmora
