/*
 * Checks local event monitors registered through NSEvent against events delivered by Qt. Each test
 * registers handlers and sends mouse, tablet or proximity events either straight to a widget or
 * through the window. It then compares what the handlers saw with what the widgets received.
 * Monitors removes its tokens when the test ends, so no handler outlives the locals its lambda
 * captures. Several tests rely on the order in which monitors are added and on handlers running
 * before any widget.
 */
#include "desktop/events/NSEvent.hpp"
#include "platform/desktop/events/InputTestSupport.hpp"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace velmora;

namespace {

// A widget that notes the presses it is given and lets them go on to its parent.
class Recorder : public QWidget {
public:
    // Holds a reference to the test's log, so the log must outlive the widget.
    Recorder(std::vector<std::string>& log, std::string name, QWidget* parent = nullptr)
        : QWidget(parent), log_(log), name_(std::move(name)) {}

protected:
    void mousePressEvent(QMouseEvent* e) override {
        log_.push_back(name_);
        // Ignoring the press sends it on to the parent, which is how the nested test logs both
        // names.
        e->ignore();
    }
    // Accepting stops Qt from turning an unaccepted tablet event into a mouse event, so tablet
    // input never appears in the log as a press.
    void tabletEvent(QTabletEvent* e) override { e->accept(); }

private:
    std::vector<std::string>& log_;
    std::string name_;
};

struct Monitors {
    std::vector<NSEventMonitor> tokens;
    ~Monitors() {
        for (const auto& t : tokens) {
            NSEvent::removeMonitor(t);
        }
    }
    void add(NSEventMask mask, NSEvent::LocalMonitorHandler handler) {
        const auto token = NSEvent::addLocalMonitorForEvents(mask, std::move(handler));
        // If this fails, the assertion returns from this helper only, and the token is not stored.
        ASSERT_TRUE(token);
        tokens.push_back(*token);
    }
};

void press(QWidget& widget, quint64 timestamp) {
    QMouseEvent e(QEvent::MouseButtonPress, QPointF(3, 3), QPointF(3, 3), Qt::LeftButton,
                  Qt::LeftButton, Qt::NoModifier);
    e.setTimestamp(timestamp);
    QApplication::sendEvent(&widget, &e);
}

void sendTablet(QWidget& widget, QTabletEvent event, quint64 timestamp) {
    event.setTimestamp(timestamp);
    QApplication::sendEvent(&widget, &event);
}

void sendProximity(bool entering, const QPointingDevice* device) {
    auto e = test::proximityEvent(entering, device);
    // Sent to the application object, where Qt delivers tablet proximity events.
    QApplication::sendEvent(QApplication::instance(), &e);
}

} // namespace

TEST(LocalEventMonitorTest, SeesAnEventOnceBeforeItsFirstReceiverNotAgainPerParent) {
    std::vector<std::string> log;
    Recorder parent(log, "parent");
    auto* child = new Recorder(log, "child", &parent);
    Monitors monitors;
    monitors.add(NSEventMask::leftMouseDown, [&](const NSEvent& e) {
        log.push_back("monitor");
        return e;
    });
    press(*child, 100);
    // The monitor runs once, before the child. The ignored press that then reaches the parent does
    // not call it a second time.
    EXPECT_EQ(log, (std::vector<std::string>{"monitor", "child", "parent"}));
    // The same press again is a new event.
    press(*child, 100);
    // Six entries: the same three again, even though the timestamp is equal.
    EXPECT_EQ(log.size(), 6u);

    // Through the window system: the window gets it first, then the widgets.
    log.clear();
    parent.resize(40, 40);
    child->setGeometry(10, 10, 20, 20);
    parent.show();
    // The window must be shown so that windowHandle() returns a window to send to.
    QTest::mousePress(parent.windowHandle(), Qt::LeftButton, {}, QPoint(15, 15));
    QTest::mouseRelease(parent.windowHandle(), Qt::LeftButton, {}, QPoint(15, 15));
    EXPECT_EQ(log, (std::vector<std::string>{"monitor", "child", "parent"}));
}

TEST(LocalEventMonitorTest, AHandlerAnsweringNoneStopsTheEvent) {
    std::vector<std::string> log;
    Recorder widget(log, "widget");
    Monitors monitors;
    monitors.add(NSEventMask::any, [](const NSEvent&) { return std::optional<NSEvent>(); });
    press(widget, 1);
    EXPECT_TRUE(log.empty());
}

TEST(LocalEventMonitorTest, RemovalInsideAHandlerTakesEffectAtOnce) {
    std::vector<std::string> log;
    Recorder widget(log, "widget");
    std::optional<NSEventMonitor> first, second;
    int firstCalls = 0, secondCalls = 0;
    first = NSEvent::addLocalMonitorForEvents(NSEventMask::leftMouseDown, [&](const NSEvent& e) {
        ++firstCalls;
        // Removing the second handler here stops it for the press being handled right now, not
        // only for later ones.
        NSEvent::removeMonitor(*second);
        NSEvent::removeMonitor(*first);
        return e;
    });
    second = NSEvent::addLocalMonitorForEvents(NSEventMask::leftMouseDown, [&](const NSEvent& e) {
        ++secondCalls;
        return e;
    });
    press(widget, 1);
    press(widget, 2);
    EXPECT_EQ(firstCalls, 1);
    EXPECT_EQ(secondCalls, 0);
    EXPECT_EQ(log.size(), 2u) << "events go on to the widget";
}

TEST(LocalEventMonitorTest, ProximityMonitorsSeeTheApplicationsProximityEventsOnly) {
    std::vector<std::string> log;
    Recorder widget(log, "widget");
    Monitors monitors;
    std::vector<NSEvent> seen;
    monitors.add(NSEventMask::tabletProximity, [&](const NSEvent& e) {
        seen.push_back(e);
        return e;
    });
    sendProximity(true, test::pen(7));
    // Neither the mouse press nor the tablet press is a proximity event, so the monitor sees only
    // the two proximity events.
    press(widget, 1);
    sendTablet(widget, test::tabletEvent(QEvent::TabletPress, test::pen(7), {1, 1}), 2);
    sendProximity(false, test::pen(7));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0].isEnteringProximity());
    EXPECT_FALSE(seen[1].isEnteringProximity());
    // The enter and the leave from the same pen serial carry one device ID.
    EXPECT_EQ(seen[0].deviceID(), seen[1].deviceID());
}

TEST(LocalEventMonitorTest, AToolWithoutProximityEventsEntersBeforeItsFirstEvent) {
    std::vector<std::string> log;
    Recorder widget(log, "widget");
    Monitors monitors;
    std::vector<std::string> seen;
    int64_t toolID = 0;
    monitors.add(NSEventMask::any, [&](const NSEvent& e) {
        if (e.type() == NSEventType::tabletProximity) {
            seen.push_back(e.isEnteringProximity() ? "enter" : "leave");
            toolID = e.deviceID();
        } else {
            // A tablet move with the default left button held is a drag, so it is logged as other.
            seen.push_back(e.type() == NSEventType::leftMouseDown ? "down" : "other");
        }
        return e;
    });
    // A pen held near the tablet at launch, or a driver that reports no proximity.
    const auto* tool = test::pen(8);
    // No proximity event came first, so the monitor expects a synthesized enter before this press.
    sendTablet(widget, test::tabletEvent(QEvent::TabletPress, tool, {1, 1}), 10);
    sendTablet(widget, test::tabletEvent(QEvent::TabletMove, tool, {2, 1}), 11);
    sendProximity(false, tool);
    // The explicit leave reset the tool, so another synthesized enter comes before this press.
    sendTablet(widget, test::tabletEvent(QEvent::TabletPress, tool, {1, 1}), 12);
    EXPECT_EQ(seen, (std::vector<std::string>{"enter", "down", "other", "leave", "enter", "down"}));
    // The synthesized enter carries the same device ID as a real proximity event for that tool.
    EXPECT_EQ(toolID, NSEvent::fromProximityEvent(test::proximityEvent(true, tool)).deviceID());

    // Turning the pen over without proximity events: the pen leaves, the eraser enters.
    seen.clear();
    std::vector<NSPointingDeviceType> types;
    monitors.add(NSEventMask::tabletProximity, [&](const NSEvent& e) {
        types.push_back(e.pointingDeviceType());
        return e;
    });
    // The eraser end shares serial 8 but is a different tool. The pen is made to leave and the
    // eraser to enter before this press, and the reverse happens for the next pen press.
    sendTablet(widget, test::tabletEvent(QEvent::TabletPress, test::eraser(8), {1, 1}), 14);
    sendTablet(widget, test::tabletEvent(QEvent::TabletPress, tool, {1, 1}), 15);
    EXPECT_EQ(seen, (std::vector<std::string>{"leave", "enter", "down", "leave", "enter", "down"}));
    // Only proximity events reach this second monitor: the pen leaving, the eraser entering, the
    // eraser leaving, then the pen entering.
    EXPECT_EQ(types, (std::vector{NSPointingDeviceType::pen, NSPointingDeviceType::eraser,
                                  NSPointingDeviceType::eraser, NSPointingDeviceType::pen}));

    // A tool that announced itself gets no second entering event.
    seen.clear();
    // Because proximity arrives before the first event, no synthesized enter comes before the
    // press.
    sendProximity(true, test::pen(9));
    sendTablet(widget, test::tabletEvent(QEvent::TabletPress, test::pen(9), {1, 1}), 13);
    EXPECT_EQ(seen, (std::vector<std::string>{"enter", "down"}));
}
