/*
 * Tests the tools panel's three buttons: move, brush and eraser. A click on a button sets the
 * persistent tool in the shared DrawingSettings. Any change to the current tool, whether from code
 * or from stylus proximity, shows up in which button is checked, its style sheet and its drawn
 * icon. The chosen tool is saved in UserDefaults as a keyed archive under
 * ToolsViewController::defaultIdentifier and read back by restoreUIState. SetUp and TearDown reset
 * the settings and remove the stored value, because DrawingSettings::shared() and the standard
 * defaults live for the whole process.
 */
#include "Brushes/DrawingSettings.hpp"
#include "UtilityPanels/Tools/ToolIcon.hpp"
#include "UtilityPanels/Tools/ToolsViewController.hpp"
#include "coding/KeyedArchiver.hpp"
#include "foundation/UserDefaults.hpp"
#include "platform/desktop/events/InputTestSupport.hpp"

#include <QApplication>
#include <QImage>
#include <gtest/gtest.h>

namespace velmora {
namespace {

class ToolsViewControllerTest : public ::testing::Test {
protected:
    // The reset happens before the view loads, so every test starts from brush with no stored
    // tool, whatever the previous test left behind.
    void SetUp() override {
        settings.setUsingStylusEraser(false);
        settings.setPersistentTool(DrawingTool::brush);
        UserDefaults::standard().removeObjectForKey(ToolsViewController::defaultIdentifier);
        // Loading the view creates the buttons that buttonsOn and the tests dereference, so it
        // must happen before any test body runs.
        controller->loadViewIfNeeded();
    }
    void TearDown() override {
        UserDefaults::standard().removeObjectForKey(ToolsViewController::defaultIdentifier);
        settings.setUsingStylusEraser(false);
        settings.setPersistentTool(DrawingTool::brush);
    }

    // Writes an archive holding only the given integer under "tool", so a test can store values
    // that a real save would not produce, such as 3 or -1.
    static void storeTool(std::int64_t tool) {
        KeyedArchiver archiver(true);
        archiver.encode(tool, "tool");
        UserDefaults::standard().set(DefaultsValue(archiver.encodedData()),
                                     ToolsViewController::defaultIdentifier);
    }

    // The order is move, brush, eraser, which is the order the expected vectors below are written
    // in.
    std::vector<bool> buttonsOn() const {
        return {controller->moveToolButton->isChecked(), controller->brushToolButton->isChecked(),
                controller->eraserToolButton->isChecked()};
    }

    // This is a reference to the process-wide singleton, so anything a test changes here outlives
    // the fixture unless SetUp or TearDown resets it.
    DrawingSettings& settings = DrawingSettings::shared();
    std::shared_ptr<ToolsViewController> controller = std::make_shared<ToolsViewController>();
};

// A click sets the tool, and a second click on the checked button does not uncheck it. A change
// made only through the settings still moves the checked state and the chosen style sheet.
TEST_F(ToolsViewControllerTest, ButtonsChooseTheToolAndShowTheReportedOne) {
    controller->moveToolButton->click();
    EXPECT_EQ(settings.persistentTool(), DrawingTool::move);
    EXPECT_EQ(buttonsOn(), (std::vector<bool>{true, false, false}));
    // Pushing the chosen button again keeps it on.
    controller->moveToolButton->click();
    EXPECT_EQ(buttonsOn(), (std::vector<bool>{true, false, false}));
    settings.setPersistentTool(DrawingTool::eraser);
    EXPECT_EQ(buttonsOn(), (std::vector<bool>{false, false, true}));
    EXPECT_EQ(controller->eraserToolButton->styleSheet(), ToolsViewController::chosenStyleSheet);
    EXPECT_TRUE(controller->moveToolButton->styleSheet().isEmpty());
}

// Opaque pixels of the button's image, and how many of them are white.
std::pair<int, int> inkAndWhite(const QToolButton& button) {
    // The icon is rendered at ToolIcon::side pixels; that same size is used again when the images
    // are compared.
    const QImage image = button.icon().pixmap(ToolIcon::side).toImage();
    int ink = 0, white = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Only fully opaque pixels count as ink, so antialiased edges with partial alpha are
            // left out of both counts.
            ink += c.alpha() == 255 ? 1 : 0;
            // A pixel counts as white only if it is fully opaque and at the maximum lightness of
            // 255.
            white += c.alpha() == 255 && c.lightness() == 255 ? 1 : 0;
        }
    }
    return {ink, white};
}

TEST_F(ToolsViewControllerTest, ButtonsShowDrawnImagesTheChosenOneWhite) {
    // Move is chosen first, so its icon is the one that must be drawn entirely in white.
    settings.setPersistentTool(DrawingTool::move);
    std::vector<QImage> images;
    for (const QToolButton* button :
         {controller->moveToolButton.data(), controller->brushToolButton.data(),
          controller->eraserToolButton.data()}) {
        SCOPED_TRACE(button->text().toStdString());
        EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonIconOnly);
        EXPECT_EQ(button->accessibleName(), button->text());
        const auto [ink, white] = inkAndWhite(*button);
        EXPECT_GT(ink, 20);
        // The chosen button's ink must be all white and the other buttons must have no white pixel
        // at all.
        EXPECT_EQ(white, button == controller->moveToolButton ? ink : 0) << "the chosen in white";
        images.push_back(button->icon().pixmap(ToolIcon::side).toImage());
    }
    // Only neighbouring icons are compared: move against brush, then brush against eraser.
    EXPECT_NE(images[0], images[1]);
    EXPECT_NE(images[1], images[2]);
    EXPECT_EQ(controller->moveToolButton->text(), "Move");
    EXPECT_EQ(controller->brushToolButton->accessibleName(), "Brush");
    EXPECT_EQ(controller->eraserToolButton->accessibleName(), "Eraser");
}

// Brush is set again before every case, so an unknown stored value (3 or -1) is expected to end on
// brush. The stored integers 2 and 1 restore move and eraser.
TEST_F(ToolsViewControllerTest, OnlyAToolOfTheThreeIsRestored) {
    const struct {
        std::int64_t stored;
        DrawingTool expected;
    } cases[] = {{3, DrawingTool::brush},
                 {-1, DrawingTool::brush},
                 {2, DrawingTool::move},
                 {1, DrawingTool::eraser}};
    for (const auto& c : cases) {
        // This reset stops a tool restored in the previous case from making the next case pass.
        settings.setPersistentTool(DrawingTool::brush);
        storeTool(c.stored);
        controller->restoreUIState();
        EXPECT_EQ(settings.persistentTool(), c.expected) << c.stored;
    }
    // Saving writes the chosen tool for the next launch.
    settings.setPersistentTool(DrawingTool::move);
    // A round trip: save move, switch to brush, then restore and expect move again.
    controller->saveUIState();
    settings.setPersistentTool(DrawingTool::brush);
    controller->restoreUIState();
    EXPECT_EQ(settings.persistentTool(), DrawingTool::move);
}

// Both events use stylus 7. The eraser end only switches the current tool; when the pen tip comes
// near, the brush button is checked again, because the persistent tool is still brush from SetUp.
TEST_F(ToolsViewControllerTest, TheStylusEraserEndIsFollowedThroughProximity) {
    auto entering = test::proximityEvent(true, test::eraser(7));
    // The event is sent to the application instance rather than to a widget, so the controller has
    // to follow proximity at the application level.
    QApplication::sendEvent(QApplication::instance(), &entering);
    EXPECT_TRUE(settings.usingStylusEraser());
    EXPECT_EQ(settings.currentTool(), DrawingTool::eraser);
    EXPECT_EQ(buttonsOn(), (std::vector<bool>{false, false, true}));
    auto tip = test::proximityEvent(true, test::pen(7));
    QApplication::sendEvent(QApplication::instance(), &tip);
    EXPECT_FALSE(settings.usingStylusEraser());
    EXPECT_EQ(buttonsOn(), (std::vector<bool>{false, true, false}));
}

TEST_F(ToolsViewControllerTest, QuittingSavesTheTool) {
    settings.setPersistentTool(DrawingTool::move);
    // Emits the application's aboutToQuit signal synchronously, so the controller's save has
    // already run when the next line changes the tool.
    QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection);
    settings.setPersistentTool(DrawingTool::brush);
    controller->restoreUIState();
    EXPECT_EQ(settings.persistentTool(), DrawingTool::move);
}

} // namespace
} // namespace velmora
