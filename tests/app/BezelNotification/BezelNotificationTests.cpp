/*
 * Tests drive a bezel notification through its fades by jumping each running animation to its end
 * instead of waiting. Showing fades the bezel in and, when it has an interval, starts a fade-out
 * timer of that many seconds. Firing the timer or calling dismiss starts a 500 ms fade-out that
 * ends with the window hidden. A second show keeps the window where it is, takes the new text and
 * replaces the timer. showModal returns once the bezel has faded out, and the window always
 * measures the label plus 10 points on each side.
 */
#include "BezelNotification/BezelNotification.hpp"
#include "desktop/display/NSAttributedString.hpp"
#include "desktop/windows/NSWindow.hpp"
#include "foundation/Timer.hpp"

#include <QLabel>
#include <QTimer>
#include <QVariantAnimation>
#include <gtest/gtest.h>

using namespace velmora;

namespace {

// Runs the running fade to its end, as the clock would.
void finishFade(BezelNotification& bezel) {
    // Setting the time to the total duration stops the animation as if it had run out. Whatever
    // the bezel does at the end of a fade therefore happens during this call.
    QVariantAnimation* animation = bezel.currentAnimation();
    ASSERT_NE(animation, nullptr);
    animation->setCurrentTime(animation->totalDuration());
}

// With std::nullopt as the interval, the bezel makes no fade-out timer and stays until it is
// dismissed.
std::shared_ptr<BezelNotification> makeBezel(std::optional<double> interval) {
    return std::make_shared<BezelNotification>(
        NSAttributedString({{"Size 12 px", QFont("Sans", 18)}}), interval);
}

} // namespace

TEST(BezelNotificationTest, ShowFadesInAndOutAfterTheIntervalThenHides) {
    auto bezel = makeBezel(2.0);
    EXPECT_FALSE(bezel->isVisible());
    bezel->show();
    finishFade(*bezel);
    EXPECT_TRUE(bezel->isVisible());
    EXPECT_EQ(bezel->window()->alphaValue(), 1.0);
    ASSERT_TRUE(bezel->fadeOutTimer());
    // The timer interval is in seconds and equals the 2.0 passed to makeBezel.
    EXPECT_DOUBLE_EQ(bezel->fadeOutTimer()->timeInterval().count(), 2.0);

    // Firing the timer by hand starts the fade-out at once.
    bezel->fadeOutTimer()->fire();
    EXPECT_EQ(bezel->currentAnimation()->duration(), 500);
    finishFade(*bezel);
    EXPECT_FALSE(bezel->isVisible());
    // Both the bezel and its window report invisible, so the window was ordered out and not merely
    // faded to alpha 0.
    EXPECT_FALSE(bezel->window()->isVisible()) << "hidden, not only transparent";
}

TEST(BezelNotificationTest, SecondShowUpdatesTextKeepsPlaceAndRestartsTheInterval) {
    auto bezel = makeBezel(2.0);
    bezel->show();
    finishFade(*bezel);
    const auto firstTimer = bezel->fadeOutTimer();
    const CGRect frame = bezel->window()->frame();

    // The window is moved 7 points right before the second show. If show re-centred the window,
    // the origin checked below would differ.
    bezel->window()->setFrameOrigin({frame.origin.x + 7, frame.origin.y});
    bezel->setText("Size 40 px");
    bezel->show();
    // The second show invalidates the first timer, so it can no longer start a fade-out.
    EXPECT_FALSE(firstTimer->isValid());
    EXPECT_EQ(bezel->text(), "Size 40 px");
    EXPECT_TRUE(bezel->label()->text().contains("Size 40 px"));
    EXPECT_EQ(bezel->window()->frame().origin.x, frame.origin.x + 7) << "not re-centred";
    finishFade(*bezel);
    ASSERT_TRUE(bezel->fadeOutTimer());
    EXPECT_NE(bezel->fadeOutTimer(), firstTimer);
}

TEST(BezelNotificationTest, DismissActsOncePerShowingAndWithoutIntervalStays) {
    auto bezel = makeBezel(std::nullopt);
    bezel->dismiss();
    // Dismissing a bezel that was never shown starts no animation.
    EXPECT_EQ(bezel->currentAnimation(), nullptr) << "nothing without a showing";

    bezel->show();
    finishFade(*bezel);
    EXPECT_FALSE(bezel->fadeOutTimer()) << "no interval: stays";
    bezel->dismiss();
    QVariantAnimation* fadeOut = bezel->currentAnimation();
    bezel->dismiss();
    // The second dismiss leaves the same animation running instead of starting another.
    EXPECT_EQ(bezel->currentAnimation(), fadeOut) << "the second dismiss does nothing";
    finishFade(*bezel);
    EXPECT_FALSE(bezel->isVisible());
}

TEST(BezelNotificationTest, DismissedBezelIsNotFadedOutAgainByItsTimer) {
    auto bezel = makeBezel(2.0);
    bezel->show();
    finishFade(*bezel);
    const auto timer = bezel->fadeOutTimer();
    bezel->dismiss();
    finishFade(*bezel);
    // Firing the old timer after the dismissal has finished must not start a fade-out, which would
    // first set the window back to full opacity.
    timer->fire();
    EXPECT_EQ(bezel->window()->alphaValue(), 0.0) << "no flash back to full opacity";
}

TEST(BezelNotificationTest, ModalShowingEndsWhenItHasFadedOut) {
    auto bezel = makeBezel(0.01);
    // showModal blocks in its own event loop, and this zero-delay callback runs inside that loop.
    // It finishes the fade-in, fires the 0.01 s timer and finishes the fade-out, which lets
    // showModal return.
    QTimer::singleShot(0, [&] {
        finishFade(*bezel);
        bezel->fadeOutTimer()->fire();
        finishFade(*bezel);
    });
    bezel->showModal();
    EXPECT_FALSE(bezel->isVisible());
}

TEST(BezelNotificationTest, TheWindowIsTheLabelPlusTenPointsOnEverySide) {
    auto bezel = makeBezel(std::nullopt);
    const char* const texts[] = {"Size 12 px", "A longer text\non two lines", "Size 9 px"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        bezel->setText(text);
        bezel->show();
        finishFade(*bezel);
        // After each new text and showing, the frame and the widget are both the label's size hint
        // plus 20, for example a 90×22 label giving a 110×42 window.
        const QSize label = bezel->label()->sizeHint();
        const CGRect frame = bezel->window()->frame();
        EXPECT_EQ(frame.width(), label.width() + 20);
        EXPECT_EQ(frame.height(), label.height() + 20);
        EXPECT_EQ(bezel->window()->widget()->size(), label + QSize(20, 20));
    }
}
