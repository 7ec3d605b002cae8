/*
 * Tests how PointingDeviceManager sorts events into mouse, stylus and touch. proximityChanged
 * keeps a set of device IDs that are near the tablet, and pointingDevice checks that set before it
 * looks at an event's type and subtype. A second test feeds real Qt tablet events through a widget
 * and shows that a pen counts as a stylus whether or not its proximity events arrive. A third test
 * checks that the manager's event observer does not keep the manager alive.
 */
#include "Input/PointingDeviceManager.hpp"
#include "desktop/events/LocalEventMonitors.hpp"
#include "platform/desktop/events/InputTestSupport.hpp"

#include <QApplication>
#include <QWidget>
#include <gtest/gtest.h>

using namespace velmora;

namespace {

NSEvent event(NSEventType type, NSEventSubtype subtype, int64_t deviceID) {
    return NSEvent({.type = type, .subtype = subtype, .deviceID = deviceID});
}

NSEvent proximity(bool entering, int64_t deviceID) {
    return NSEvent({.type = NSEventType::tabletProximity,
                    .subtype = NSEventSubtype::tabletProximity,
                    .deviceID = deviceID,
                    .isEnteringProximity = entering});
}

// A widget that takes the tablet events it is given, as the canvas does.
class TabletWidget : public QWidget {
protected:
    void tabletEvent(QTabletEvent* e) override { e->accept(); }
};

} // namespace

TEST(PointingDeviceManagerTest, ClassifiesByProximityThenTypeThenSubtype) {
    const auto manager = PointingDeviceManager::make();
    using T = NSEventType;
    using S = NSEventSubtype;
    const auto down = event(T::leftMouseDown, S::tabletPoint, 5);
    // Device 5 is not yet in proximity, so a tablet-point press is classified as touch.
    EXPECT_EQ(manager->pointingDevice(down), PointingDevice::touch) << "before proximity";
    manager->proximityChanged(proximity(true, 5));
    // Entering twice and leaving once below empties the set, so IDs are kept once each and not
    // counted.
    manager->proximityChanged(proximity(true, 5));

    struct Case {
        NSEvent event;
        PointingDevice expected;
    };
    // Device 5 is in proximity, so its events are stylus even with a mouse subtype. For device 9,
    // which is not in proximity, the result follows type and subtype: a tablet-point left-button
    // release is stylus, while a drag or right-button release with the same subtype is touch.
    const Case cases[] = {
        {event(T::leftMouseDown, S::mouseEvent, 9), PointingDevice::mouse},
        {down, PointingDevice::stylus},
        {event(T::mouseMoved, S::mouseEvent, 5), PointingDevice::stylus},
        {event(T::leftMouseUp, S::tabletPoint, 9), PointingDevice::stylus},
        {event(T::leftMouseDragged, S::tabletPoint, 9), PointingDevice::touch},
        {event(T::leftMouseDown, S::touch, 9), PointingDevice::touch},
        {event(T::rightMouseUp, S::tabletPoint, 9), PointingDevice::touch},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(manager->pointingDevice(c.event), c.expected)
            << int(c.event.type()) << "/" << int(c.event.subtype()) << "/" << c.event.deviceID();
    }
    manager->proximityChanged(proximity(false, 5));
    // Device 6 never entered proximity, so removing it is a no-op.
    manager->proximityChanged(proximity(false, 6)); // absent: nothing changes
    EXPECT_EQ(manager->pointingDevice(down), PointingDevice::touch);
    EXPECT_TRUE(manager->stylusIDsInProximity().empty());
}

TEST(PointingDeviceManagerTest, APenPaintsWithAndWithoutProximityEvents) {
    const auto manager = PointingDeviceManager::make();
    TabletWidget widget;
    // Sends the event to the widget with the given timestamp, then classifies the NSEvent built
    // from it.
    const auto deliver = [&](QTabletEvent e, quint64 time) {
        e.setTimestamp(time);
        QApplication::sendEvent(&widget, &e);
        return manager->pointingDevice(NSEvent::fromTabletEvent(e, widget));
    };

    // A tablet that announces its tools.
    auto entering = test::proximityEvent(true, test::pen(21));
    QApplication::sendEvent(QApplication::instance(), &entering);
    EXPECT_EQ(deliver(test::tabletEvent(QEvent::TabletPress, test::pen(21), {1, 1}), 1),
              PointingDevice::stylus);
    auto leaving = test::proximityEvent(false, test::pen(21));
    QApplication::sendEvent(QApplication::instance(), &leaving);
    EXPECT_TRUE(manager->stylusIDsInProximity().empty());

    // A pen near the tablet at launch, or a driver without proximity events.
    EXPECT_EQ(deliver(test::tabletEvent(QEvent::TabletPress, test::pen(22), {1, 1}), 2),
              PointingDevice::stylus);
    EXPECT_EQ(deliver(test::tabletEvent(QEvent::TabletMove, test::pen(22), {2, 1}), 3),
              PointingDevice::stylus);
}

TEST(PointingDeviceManagerTest, TheObserverDoesNotKeepTheManagerAlive) {
    const size_t before = LocalEventMonitors::shared()->count();
    auto manager = PointingDeviceManager::make();
    ASSERT_NE(manager->eventObserver(), nullptr);
    // The observer registers a local event monitor. The count below returns to its starting value
    // once the manager is gone.
    EXPECT_TRUE(manager->eventObserver()->monitor());
    std::weak_ptr<PointingDeviceManager> weak = manager;
    manager = nullptr;
    // The observer holds no strong reference, so dropping the only shared_ptr destroys the
    // manager.
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(LocalEventMonitors::shared()->count(), before);
    // shared() returns the same instance on every call.
    EXPECT_EQ(PointingDeviceManager::shared(), PointingDeviceManager::shared());
}
