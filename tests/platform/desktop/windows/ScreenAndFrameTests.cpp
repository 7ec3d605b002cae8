/*
 * Tests conversions between Qt coordinates, which count down from the top-left, and screen points,
 * which count up from the primary screen's bottom-left. It also covers how views flip y, and how
 * window frames include the window system's decorations. Further tests store a frame under an
 * autosave name in user defaults and restore it, and check that a sheet hangs under its parent's
 * menu bar. ClearedDefaultsScope empties each autosave key a test uses, so stored frames cannot
 * leak from one test into the next. Several tests wait with qWait or qWaitFor, because the window
 * system applies geometry and decorations asynchronously.
 */
#include "desktop/display/NSScreen.hpp"
#include "desktop/windows/NSWindow.hpp"
#include "desktop/windows/WindowFrame.hpp"
#include "foundation/UserDefaults.hpp"
#include "support/ClearedDefaultsScope.hpp"

#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>
#include <QTest>
#include <cstdlib>
#include <gtest/gtest.h>
#include <vector>

using namespace velmora;

namespace {

// Every expected screen point below is derived from the primary screen's Qt geometry.
QRect primaryGeometry() {
    return QGuiApplication::primaryScreen()->geometry();
}

} // namespace

TEST(NSScreenTest, ScreenPointsCountUpFromThePrimaryScreensBottom) {
    const QRect primary = primaryGeometry();
    // This is the Qt y of the primary screen's bottom edge, which is screen y 0.
    const double bottom = primary.y() + primary.height();
    struct Case {
        QPointF qt;
        CGPoint screen;
    };
    // The four cases are: the bottom-left corner maps to the origin; the top-left corner maps to y
    // equal to the height; a point inside the screen; and a point left of and below the primary
    // screen, which gives negative coordinates.
    const Case cases[] = {
        {{double(primary.x()), bottom}, {0, 0}},
        {{double(primary.x()), double(primary.y())}, {0, double(primary.height())}},
        {{primary.x() + 10.5, bottom - 20}, {10.5, 20}},
        {{primary.x() - 5.0, bottom + 7}, {-5, -7}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NSScreen::pointFromQt(c.qt), c.screen);
        // Both directions are checked for each case, so the conversion must round-trip exactly.
        EXPECT_EQ(NSScreen::qtPoint(c.screen), c.qt);
    }
    // A rectangle's origin is its bottom-left corner.
    const QRect qt(primary.x() + 30, primary.y() + 40, 200, 100);
    const CGRect screen = NSScreen::rectFromQt(qt);
    // Worked case: the rectangle's Qt top is 40 below the primary's top and it is 100 tall, so its
    // bottom is 140 down. Its screen origin y is therefore height - 140.
    EXPECT_EQ(screen, (CGRect{{30, double(primary.height() - 140)}, {200, 100}}));
    EXPECT_EQ(NSScreen::qtRect(screen), qt);

    const auto screens = NSScreen::screens();
    ASSERT_FALSE(screens.empty());
    // The primary screen comes first, and its frame starts at the origin.
    EXPECT_EQ(screens.front()->frame().origin, CGPoint::zero());
}

TEST(NSScreenTest, ViewPointsFlipInsideTheView) {
    QWidget view;
    view.resize(300, 200);
    // In a view 200 tall, Qt y 0 (the top) becomes view y 200 and Qt y 150 becomes view y 50.
    // qtPointFromView reverses this.
    EXPECT_EQ(viewPointFromQt(view, {10, 0}), (CGPoint{10, 200}));
    EXPECT_EQ(viewPointFromQt(view, {10, 150}), (CGPoint{10, 50}));
    EXPECT_EQ(qtPointFromView(view, {10, 50}), QPointF(10, 150));
}

TEST(NSWindowFrameTest, FrameIsInScreenPointsAndSurvivesAutosave) {
    const test::ClearedDefaultsScope cleared({NSWindow::frameDefaultsKey("Inspector")});
    // The frame holds the content and the decorations last seen on a window of
    // its kind, whichever test showed one before.
    const QMargins seen = WindowFrame::lastSeen(Qt::Window);
    auto first = std::make_shared<NSWindow>(CGRect{{50, 60}, {220, 140}});
    EXPECT_EQ(first->frame(),
              (CGRect{{50.0 - seen.left(), 60.0 - seen.bottom()},
                      {220.0 + seen.left() + seen.right(), 140.0 + seen.top() + seen.bottom()}}));
    EXPECT_TRUE(first->setFrameAutosaveName("Inspector"));
    // Nothing is stored until the frame changes or the window closes.
    EXPECT_FALSE(UserDefaults::standard().stringForKey(NSWindow::frameDefaultsKey("Inspector")));
    first->orderFront();
    // Changing the frame makes the window store it under the autosave key.
    first->setFrame({{70, 90}, {260, 180}});
    // Stored once the frame has settled, which a loaded machine may be late to see.
    const auto storedFrame = [] {
        return UserDefaults::standard().stringForKey(NSWindow::frameDefaultsKey("Inspector"));
    };
    // The wait allows up to 20000 ms.
    ASSERT_TRUE(QTest::qWaitFor([&] { return storedFrame().has_value(); }, 20000));
    const auto stored = storedFrame();
    ASSERT_TRUE(stored);
    // The stored string must begin with the four frame numbers. The numbers after them are not
    // checked.
    EXPECT_EQ(stored->substr(0, 14), "70 90 260 180 ");

    auto second = std::make_shared<NSWindow>(CGRect{{0, 0}, {100, 100}});
    // While the first window holds the name, a second window cannot claim it. Closing and
    // releasing the first window frees the name.
    EXPECT_FALSE(second->setFrameAutosaveName("Inspector")) << "one window per name";
    first->close();
    first.reset();
    EXPECT_TRUE(second->setFrameAutosaveName("Inspector"));
    // Claiming the name restores the stored frame in place of the second window's own.
    EXPECT_EQ(second->frame(), (CGRect{{70, 90}, {260, 180}}));
}

TEST(NSWindowFrameTest, UnusableStoredFramesAreIgnoredOrBroughtOnScreen) {
    auto window = std::make_shared<NSWindow>(CGRect{{10, 20}, {200, 100}});
    const CGRect initial = window->frame();
    const std::string key = NSWindow::frameDefaultsKey("Damaged");
    const test::ClearedDefaultsScope cleared({key});
    for (const char* damaged :
         {"", "garbage", "1 2 3", "0 0 -5 10 ", "nan 0 10 10", "1e300 0 1 1"}) {
        UserDefaults::standard().set(DefaultsValue(damaged), key);
        EXPECT_FALSE(window->setFrameUsingName("Damaged")) << damaged;
        EXPECT_EQ(window->frame(), initial) << damaged;
    }
    // A frame left on a screen that is gone comes back at the primary's top left.
    UserDefaults::standard().set(DefaultsValue("50000 50000 300 200 0 0 1 1 "), key);
    // The stored frame lies far off every screen. Restoring it still succeeds, keeps the 300x200
    // size and moves the frame so its top-left corner meets the top-left of the primary's visible
    // frame, at minX and maxY - 200.
    EXPECT_TRUE(window->setFrameUsingName("Damaged"));
    const CGRect area = NSScreen::screens().front()->visibleFrame();
    EXPECT_EQ(window->frame(), (CGRect{{area.minX(), area.maxY() - 200}, {300, 200}}));
}

// Each round is a launch: a new window restores the frame before it is shown,
// the window system decorates it (the offscreen platform adds a border), and
// closing saves the frame again.
TEST(NSWindowFrameTest, AFrameSavedAndRestoredFiveTimesStaysWhereItWas) {
    const test::ClearedDefaultsScope cleared({NSWindow::frameDefaultsKey("Cycled")});
    const CGRect placed{{120, 140}, {260, 180}};
    std::vector<CGRect> shown;
    for (int launch = 0; launch < 5; ++launch) {
        auto window = std::make_shared<NSWindow>(CGRect{{0, 0}, {300, 200}});
        // From the second launch on, claiming the name restores the frame saved at the last close.
        // The first launch has nothing stored, so it sets the frame itself.
        ASSERT_TRUE(window->setFrameAutosaveName("Cycled"));
        window->orderFront();
        QTest::qWait(20);
        if (launch == 0) {
            window->setFrame(placed);
            QTest::qWait(20);
        }
        const QRect outer = window->widget()->frameGeometry();
        const QRect inner = window->widget()->geometry();
        // The window must really be decorated. If saving and restoring did not subtract and add
        // the same margins, the frame would drift by the decoration at every launch.
        ASSERT_LT(outer.top(), inner.top()) << "the window system decorates the window";
        shown.push_back(window->frame());
        // Closing stores the frame that the next launch restores.
        window->close();
    }
    for (int launch = 0; launch < 5; ++launch) {
        EXPECT_EQ(shown[launch], placed) << "launch " << launch;
    }
}

TEST(NSWindowFrameTest, AFrameIsPlacedByItsCornerBeforeTheWindowIsShown) {
    auto window = std::make_shared<NSWindow>(CGRect{{0, 0}, {300, 200}});
    const CGRect before = window->frame();
    // The window is placed by its top-left corner, (40, 500), before it is shown, so before the
    // real decorations are known.
    window->setFrameTopLeftPoint({40, 500});
    window->orderFront();
    QTest::qWait(20);
    const CGRect after = window->frame();
    EXPECT_EQ(after.minX(), 40);
    EXPECT_EQ(after.maxY(), 500) << "the top-left corner stays where it was put";
    EXPECT_EQ(window->contentView()->window()->size(), QSize(300, 200))
        << "the content keeps its size";
    // Once decorations are added the frame can only grow, because the content stays 300x200.
    EXPECT_GE(after.width(), before.width());
    window->close();

    // A window without decorations is never given the guessed ones.
    const CGRect content{{30, 40}, {120, 50}};
    auto borderless = std::make_shared<NSWindow>(content, NSWindowStyleMask::borderless);
    // A borderless window's frame is its content rectangle, and moving it shifts only the origin.
    EXPECT_EQ(borderless->frame(), content);
    borderless->setFrameOrigin({60, 70});
    EXPECT_EQ(borderless->frame(), (CGRect{{60, 70}, {120, 50}}));
}

// A sheet attached before its window is maximised hangs below the menu bar,
// centred across the window, wherever the window goes.
TEST(NSWindowFrameTest, ASheetFollowsItsWindowBelowTheMenuBar) {
    auto parent = std::make_shared<NSWindow>(CGRect{{100, 100}, {400, 300}});
    // The menu gives the bar a height, so the sheet has a menu bar to hang beneath.
    parent->widget()->menuBar()->addMenu(QStringLiteral("Help"));
    parent->makeKeyAndOrderFront();
    auto sheet = std::make_shared<NSWindow>(CGRect{{0, 0}, {120, 60}}, NSWindowStyleMask::titled);
    parent->beginSheet(sheet);
    // Once attached, a titled sheet is made frameless.
    EXPECT_TRUE(sheet->widget()->windowFlags().testFlag(Qt::FramelessWindowHint));
    const auto expectHanging = [&](const char* when) {
        const QRect window = parent->widget()->frameGeometry();
        const QRect hanging = sheet->widget()->frameGeometry();
        const int menuBottom =
            parent->widget()->geometry().top() + parent->widget()->menuBar()->sizeHint().height();
        EXPECT_EQ(hanging.top(), menuBottom) << when;
        EXPECT_LE(std::abs(hanging.center().x() - window.center().x()), 1) << when;
    };
    QTest::qWait(20);
    expectHanging("attached");
    // After the parent grows and then moves, the sheet must be found hanging in the same place
    // relative to it.
    parent->setFrame({{0, 0}, {900, 600}});
    QTest::qWait(20);
    expectHanging("after the window grew");
    parent->setFrameOrigin({200, 50});
    QTest::qWait(20);
    expectHanging("after the window moved");
    // The sheet is ended before the parent closes.
    parent->endSheet(sheet);
    parent->close();
}
