/*
 * Builds Qt pointing devices and tablet events for the event tests. Tablet tools are cached by
 * pointer type and serial, so every call for the same tool returns one pointer, and events built
 * in separate calls can be matched to one tool. Each device is a child of the application object.
 * The event builders fill in button state the way a tablet reports a press, a move and a release.
 */
#pragma once

#include <QCoreApplication>
#include <QPointingDevice>
#include <QTabletEvent>
#include <memory>
#include <vector>

namespace velmora::test {

// Tablet tools and a touch screen as Qt describes them; one object per tool,
// owned by the application like Qt's own.
inline const QPointingDevice* tabletTool(QPointingDevice::PointerType type, qint64 serial) {
    // Lives for the whole process. A pen and an eraser with the same serial are separate entries,
    // because both the type and the serial must match.
    static std::vector<const QPointingDevice*> devices;
    for (const auto& d : devices) {
        if (d->pointerType() == type && d->uniqueId().numericId() == serial) {
            return d;
        }
    }
    // Parented to the application instance, so the device is deleted with the application and not
    // with this cache.
    return devices.emplace_back(new QPointingDevice(
        "test tablet", 42, QInputDevice::DeviceType::Stylus, type,
        QInputDevice::Capability::Position | QInputDevice::Capability::Pressure, 1, 3, QString(),
        QPointingDeviceUniqueId::fromNumericId(serial), QCoreApplication::instance()));
}

inline const QPointingDevice* pen(qint64 serial = 1) {
    return tabletTool(QPointingDevice::PointerType::Pen, serial);
}

inline const QPointingDevice* eraser(qint64 serial = 1) {
    return tabletTool(QPointingDevice::PointerType::Eraser, serial);
}

inline const QPointingDevice* touchScreen() {
    static const QPointingDevice* device = new QPointingDevice(
        "test touch screen", 43, QInputDevice::DeviceType::TouchScreen,
        QPointingDevice::PointerType::Finger, QInputDevice::Capability::Position, 10, 0, QString(),
        QPointingDeviceUniqueId(), QCoreApplication::instance());
    return device;
}

inline QTabletEvent tabletEvent(QEvent::Type type, const QPointingDevice* device, QPointF pos,
                                qreal pressure = 0.5, Qt::MouseButtons buttons = Qt::LeftButton) {
    // A move reports no changed button, while a press or a release reports the left one. A release
    // also clears the held buttons, as a lifted pen does.
    const Qt::MouseButton button = type == QEvent::TabletMove ? Qt::NoButton : Qt::LeftButton;
    return QTabletEvent(type, device, pos, pos, pressure, 0, 0, 0, 0, 0, Qt::NoModifier, button,
                        type == QEvent::TabletRelease ? Qt::NoButton : buttons);
}

inline QTabletEvent proximityEvent(bool entering, const QPointingDevice* device) {
    return QTabletEvent(entering ? QEvent::TabletEnterProximity : QEvent::TabletLeaveProximity,
                        device, QPointF(), QPointF(), 0, 0, 0, 0, 0, 0, Qt::NoModifier,
                        Qt::NoButton, Qt::NoButton);
}

} // namespace velmora::test
