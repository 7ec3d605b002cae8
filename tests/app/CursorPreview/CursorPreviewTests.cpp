/*
 * Tests check the cursor preview controller, a window that shows a cursor image with the cursor's
 * hot spot on the mouse location. The fixture replaces the mouse location and the pointer hide and
 * unhide calls with proxies, so tests move the mouse by assignment and count the hides. The window
 * follows the mouse only while it is shown. The pointer is hidden once per showing and given back
 * once, and the window is hidden while the application is inactive. A final test without proxies
 * checks that destroying a shown controller gives back the real pointer and releases its window.
 */
#include "CursorPreview/CursorPreviewController.hpp"
#include "CursorPreview/CursorPreviewViewController.hpp"
#include "desktop/windows/NSWindow.hpp"

#include <QGuiApplication>
#include <gtest/gtest.h>

namespace velmora {
namespace {

std::shared_ptr<NSCursor> circle(int side, CGPoint hotSpot) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            // dx and dy are twice the offset from the pixel's centre to the image centre. For side
            // 24, x = 0 gives dx = −23 and x = 23 gives 23. The test against side² keeps pixels
            // whose centre is within side/2, making a filled disc.
            const int dx = 2 * x + 1 - side, dy = 2 * y + 1 - side;
            if (dx * dx + dy * dy <= side * side) {
                image.setPixelColor(x, y, Qt::black);
            }
        }
    }
    // The cursor's size in points equals its pixel size, so the hot spot is given in pixels.
    return NSCursor::make({image}, CGSize{CGFloat(side), CGFloat(side)}, hotSpot);
}

class CursorPreviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        controller = CursorPreviewController::instantiate();
        controller->mouseLocationProxy = [this] { return mouse; };
        // The window must be loaded before content() can return the view controller whose proxies
        // are set next.
        controller->loadWindowIfNeeded();
        content = controller->content();
        ASSERT_TRUE(content);
        content->cursorHideProxy = [this] { ++hides; };
        content->cursorUnhideProxy = [this] { ++unhides; };
    }
    // Each test ends with the application reported active, whatever state the test left it in.
    void TearDown() override { emit qGuiApp->applicationStateChanged(Qt::ApplicationActive); }

    CGPoint origin() { return controller->window()->frame().origin; }

    std::shared_ptr<CursorPreviewController> controller;
    std::shared_ptr<CursorPreviewViewController> content;
    CGPoint mouse{300, 200};
    int hides = 0, unhides = 0;
};

TEST_F(CursorPreviewTest, ImageViewTakesTheCursorsSizeAndNothingWithoutOne) {
    controller->setCursor(nullptr);
    EXPECT_EQ(content->imageView()->size(), QSize(0, 0));
    EXPECT_TRUE(content->imageView()->pixmap().isNull());
    controller->setCursor(circle(24, {12, 12}));
    EXPECT_EQ(content->imageView()->size(), QSize(24, 24));
    EXPECT_FALSE(content->imageView()->pixmap().isNull());
    controller->setCursor(nullptr);
    EXPECT_EQ(content->imageView()->size(), QSize(0, 0));
}

TEST_F(CursorPreviewTest, HotSpotFollowsTheMouseOnlyWhileShown) {
    controller->setCursor(circle(20, {5, 3}));
    controller->followMouse();
    const CGPoint closed = origin();
    // While the preview is closed, followMouse does not move the window to mouse minus hot spot.
    EXPECT_FALSE(closed == (CGPoint{295, 197})) << "closed: not moved";

    controller->showWindow();
    EXPECT_FALSE(controller->window()->isKeyWindow());
    controller->followMouse();
    // The origin is the mouse minus the hot spot: (300−5, 200−3) = (295, 197), and later (40−5,
    // 60−3) = (35, 57).
    EXPECT_EQ(origin(), (CGPoint{295, 197}));
    mouse = {40, 60};
    controller->followMouse();
    EXPECT_EQ(origin(), (CGPoint{35, 57}));

    controller->close();
    mouse = {500, 500};
    controller->followMouse();
    // After close the window stays at its last place, however far the mouse moves.
    EXPECT_EQ(origin(), (CGPoint{35, 57}));
}

TEST_F(CursorPreviewTest, PointerHiddenOnceAndShownOnlyIfHidden) {
    controller->close();
    // Closing before any showing must not unhide the pointer, which was never hidden.
    EXPECT_EQ(unhides, 0) << "never shown: nothing to give back";
    controller->showWindow();
    controller->showWindow();
    // Repeated shows hide the pointer once, and repeated closes give it back once, so hides and
    // unhides stay paired.
    EXPECT_EQ(hides, 1);
    controller->close();
    controller->close();
    EXPECT_EQ(unhides, 1);
    controller->showWindow();
    EXPECT_EQ(hides, 2);
    controller->close();
    EXPECT_EQ(unhides, 2);
}

TEST_F(CursorPreviewTest, HiddenWhileInactiveAndClosedThenStaysClosed) {
    controller->showWindow();
    emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_FALSE(controller->window()->isVisible());
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    // Coming back to active shows the window again without hiding the pointer a second time.
    EXPECT_TRUE(controller->window()->isVisible());
    EXPECT_EQ(hides, 1) << "shown again: still hidden once";

    emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    // Closing while inactive gives the pointer back, and the window stays closed when the
    // application becomes active again.
    controller->close(); // the release came while away
    EXPECT_EQ(unhides, 1);
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_FALSE(controller->window()->isVisible());
    EXPECT_EQ(hides, 1);
}

// Without the fixture's proxies, the real pointer state is checked. Releasing the last owner of a
// shown controller must unhide the pointer, and the expired weak pointer shows that nothing else
// holds the window.
TEST(CursorPreview, DestroyedWhileShownGivesThePointerBack) {
    ASSERT_FALSE(NSCursor::isHidden());
    auto controller = CursorPreviewController::instantiate();
    controller->setCursor(circle(16, {8, 8}));
    controller->showWindow();
    EXPECT_TRUE(NSCursor::isHidden());
    const std::weak_ptr<NSWindow> window = controller->window();
    controller.reset();
    EXPECT_FALSE(NSCursor::isHidden());
    EXPECT_TRUE(window.expired());
}

} // namespace
} // namespace velmora
