/*
 * Tests the warning window that DrawWithMouseWindowController::showIfNotDisabled shows before
 * drawing with a mouse is allowed, using the shared Preferences. Each answer is given from a
 * zero-delay timer queued before the show call. Qt fires it inside whatever event loop runs next,
 * so the answer is given while the window is up. The fixture resets both mouse-drawing preferences
 * before and after each test, and before each table case, so the shared state never leaks between
 * cases.
 */
#include "Preferences/DrawWithMouseWindowController.hpp"
#include "Preferences/Preferences.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

using namespace velmora;

namespace {

// Looks for a child of type T with this object name under every top-level widget, but only accepts
// it when the top-level window itself is visible; a hidden or closed window gives nullptr.
template <class T> T* shownChild(const char* name) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* child = top->findChild<T*>(name); child && top->isVisible()) {
            return child;
        }
    }
    return nullptr;
}

// Shows the warning and, once it runs, acts as the user.
bool showAndAnswer(const std::function<void()>& answer) {
    bool shown = false;
    QTimer::singleShot(0, [&] {
        // The check runs when the timer fires, so it sees the window only if showIfNotDisabled
        // actually put it on screen.
        shown = shownChild<QPushButton>("keepDisabled") != nullptr;
        answer();
    });
    DrawWithMouseWindowController::showIfNotDisabled();
    // Lets the timer fire even when no window was shown and showIfNotDisabled returned at once.
    QApplication::processEvents();
    return shown;
}

class DrawWithMouseWarningTest : public ::testing::Test {
protected:
    void SetUp() override {
        DrawWithMouseWindowController::registerStoryboard();
        preferences.setAllowDrawingWithMouse(false);
        preferences.setDrawingWithMouseWarningDisabled(false);
    }
    // Resetting again on teardown keeps the shared Preferences at their defaults for whatever test
    // runs next.
    void TearDown() override { SetUp(); }
    Preferences& preferences = Preferences::shared();
};

} // namespace

TEST_F(DrawWithMouseWarningTest, AnswersSetThePreferencesTheySay) {
    struct Case {
        const char* button;
        bool tick;
        bool allowed;
        bool warningDisabled;
    };
    const Case cases[] = {
        {"keepDisabled", false, false, false},
        {"keepDisabled", true, false, true},
        {"enableDrawingWithMouse", false, true, false},
    };
    for (const Case& test : cases) {
        // Preferences::shared() outlives the cases, so each row starts from both flags false.
        SetUp();
        EXPECT_TRUE(showAndAnswer([&] {
            if (test.tick) {
                shownChild<QCheckBox>("warningCheckBox")->setChecked(true);
            }
            shownChild<QPushButton>(test.button)->click();
        })) << test.button;
        EXPECT_EQ(preferences.allowDrawingWithMouse(), test.allowed) << test.button;
        EXPECT_EQ(preferences.drawingWithMouseWarningDisabled(), test.warningDisabled);
        // After either button is clicked the window must no longer be visible.
        EXPECT_EQ(shownChild<QPushButton>("keepDisabled"), nullptr) << "closed";
    }
}

TEST_F(DrawWithMouseWarningTest, DisabledWarningAndRequestWhileOpenShowNothing) {
    preferences.setDrawingWithMouseWarningDisabled(true);
    // With the warning disabled no window appears; the empty answer still runs from processEvents.
    EXPECT_FALSE(showAndAnswer([] {}));

    preferences.setDrawingWithMouseWarningDisabled(false);
    bool nestedReturned = false;
    EXPECT_TRUE(showAndAnswer([&] {
        // A second request while the window is open must return without blocking, or
        // nestedReturned would stay false and the click would never happen.
        DrawWithMouseWindowController::showIfNotDisabled();
        nestedReturned = true;
        shownChild<QPushButton>("keepDisabled")->click();
    }));
    EXPECT_TRUE(nestedReturned);
    EXPECT_FALSE(preferences.allowDrawingWithMouse());
}
