// How the pointing device manager learns tablet tools from proximity and classifies events.
#include "Input/PointingDeviceManager.hpp"

namespace velmora {

const std::shared_ptr<PointingDeviceManager>& PointingDeviceManager::shared() {
    // As a function-local static, the manager is made once, on the first call, even when calls
    // come from several threads.
    static const std::shared_ptr<PointingDeviceManager> instance = make();
    return instance;
}

std::shared_ptr<PointingDeviceManager> PointingDeviceManager::make() {
    // The constructor is private, so make_shared cannot reach it.
    auto manager = std::shared_ptr<PointingDeviceManager>(new PointingDeviceManager());
    std::weak_ptr<PointingDeviceManager> weak = manager;
    manager->eventObserver_ =
        std::make_unique<EventObserver>(NSEventMask::tabletProximity, [weak](const NSEvent& e) {
            if (auto self = weak.lock()) {
                self->proximityChanged(e);
            }
        });
    return manager;
}

void PointingDeviceManager::proximityChanged(const NSEvent& event) {
    // The IDs are kept in a set, so a second entering by the same tool changes nothing, and
    // neither does leaving by one never seen.
    if (event.isEnteringProximity()) {
        stylusIDsInProximity_.insert(event.deviceID());
    } else {
        stylusIDsInProximity_.erase(event.deviceID());
    }
}

PointingDevice PointingDeviceManager::pointingDevice(const NSEvent& event) const {
    // The checks run in order. A tool in proximity wins; next, a tablet-point mouse-up counts as
    // stylus; after that, other touch or tablet-point subtypes count as touch.
    if (stylusIDsInProximity_.contains(event.deviceID())) {
        return PointingDevice::stylus;
    }
    if (event.type() == NSEventType::leftMouseUp &&
        event.subtype() == NSEventSubtype::tabletPoint) {
        return PointingDevice::stylus;
    }
    if (event.subtype() == NSEventSubtype::touch ||
        event.subtype() == NSEventSubtype::tabletPoint) {
        return PointingDevice::touch;
    }
    return PointingDevice::mouse;
}

} // namespace velmora
