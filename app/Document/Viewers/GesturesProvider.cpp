// How gestures and scroll events are summed and phased into zoom, rotate and pan requests.
#include "Document/Viewers/GesturesProvider.hpp"

#include "Utils/AppLogHandles.hpp"
#include "foundation/FatalError.hpp"

#include <algorithm>

namespace velmora {

namespace {

std::optional<GesturePhase> gesturePhase(NSEventPhase phase) {
    switch (phase) {
    case NSEventPhase::began:
        return GesturePhase::began;
    case NSEventPhase::changed:
        return GesturePhase::changed;
    case NSEventPhase::ended:
        return GesturePhase::ended;
    case NSEventPhase::none:
        return GesturePhase::none;
    default:
        return std::nullopt;
    }
}

} // namespace

// Keeps the view behind a guarded pointer that becomes null if the viewer is destroyed first,
// which is why every use of view_ below is checked, and holds the delegate only weakly.
GesturesProvider::GesturesProvider(Token, Viewer& view,
                                   std::shared_ptr<ScrollProvider> scrollProvider,
                                   const std::shared_ptr<GesturesProviderDelegate>& delegate)
    : view_(&view), scrollProvider_(std::move(scrollProvider)), delegate_(delegate) {}

std::shared_ptr<GesturesProvider>
GesturesProvider::make(Viewer& view, const std::shared_ptr<ScrollProvider>& scrollProvider,
                       const std::shared_ptr<GesturesProviderDelegate>& delegate) {
    // Unlike the delegate, a scroll provider is required: without one the scroll path could never
    // be reached.
    precondition(scrollProvider != nullptr, "A gestures provider needs a scroll provider");
    auto provider = std::make_shared<GesturesProvider>(Token{}, view, scrollProvider, delegate);
    view.addGestureRecognizer(provider);
    std::weak_ptr<GesturesProvider> weak = provider;
    // The handler captures the provider weakly, so the handler alone does not keep the provider
    // alive; scroll events after the provider is gone are dropped.
    scrollProvider->setScrollHandler([weak](const NSEvent& event) {
        if (const auto self = weak.lock()) {
            self->scroll(event);
        }
    });
    return provider;
}

GesturesProvider::~GesturesProvider() {
    if (view_ != nullptr) {
        // Skipped when the viewer was destroyed first and the guarded pointer has become null.
        view_->removeGestureRecognizer(*this);
    }
}

void GesturesProvider::beginGesture(const NSEvent&) {
    // Both recognizers go inactive, so the next magnify or rotate event of this gesture reports
    // `began`.
    magnification_ = {};
    rotation_ = {};
}

void GesturesProvider::magnify(const NSEvent& event) {
    GesturePhase phase = GesturePhase::changed;
    if (!magnification_.active) {
        // On its first event a recognizer starts from zero and reports `began`; later events
        // report `changed`.
        magnification_ = {true, 0};
        previousGestureMagnification_ = 0;
        phase = GesturePhase::began;
    }
    magnification_.total += event.magnification();
    // The factor is one plus this event's change, not a ratio of totals: events of 0.1 then 0.05
    // give totals 0.1 and 0.15 and factors 1.1 then 1.05.
    const CGFloat factor = magnification_.total + 1 - previousGestureMagnification_;
    const auto d = delegate();
    if (d != nullptr && view_ != nullptr) {
        d->zoom(factor, event.location(*view_), phase);
    }
    previousGestureMagnification_ = magnification_.total;
}

void GesturesProvider::rotate(const NSEvent& event) {
    GesturePhase phase = GesturePhase::changed;
    if (!rotation_.active) {
        rotation_ = {true, 0};
        previousGestureRotation_ = 0;
        phase = GesturePhase::began;
    }
    rotation_.total += event.rotation();
    // The degrees sent are this event's change alone: events of 3 then 2 give totals 3 and 5 and
    // send 3 then 2.
    const CGFloat degrees = rotation_.total - previousGestureRotation_;
    const auto d = delegate();
    if (d != nullptr && view_ != nullptr) {
        d->rotate(degrees, event.location(*view_), phase);
    }
    previousGestureRotation_ = rotation_.total;
}

void GesturesProvider::endGesture(const NSEvent& event) {
    const auto d = delegate();
    const CGPoint at = view_ != nullptr ? event.location(*view_) : CGPoint{};
    // A recognizer that began ends with what changed since its last event.
    if (std::exchange(magnification_.active, false) && d != nullptr) {
        // Each event has already set previous to total, so the ended request usually carries
        // factor 1 or 0 degrees; it mainly closes the phase.
        d->zoom(magnification_.total + 1 - previousGestureMagnification_, at, GesturePhase::ended);
        previousGestureMagnification_ = magnification_.total;
    }
    if (std::exchange(rotation_.active, false) && d != nullptr) {
        d->rotate(rotation_.total - previousGestureRotation_, at, GesturePhase::ended);
        previousGestureRotation_ = rotation_.total;
    }
}

std::optional<GesturePhase> GesturesProvider::scrollPhase(const NSEvent& event) {
    if (event.phase() != NSEventPhase::none) {
        // The gesture phase wins; only when it is none does the momentum phase count. When both
        // are none the event is a plain wheel step and maps to `none`. Any phase other than the
        // four mapped ones yields no phase.
        return gesturePhase(event.phase());
    }
    return gesturePhase(event.momentumPhase());
}

void GesturesProvider::scroll(const NSEvent& event) {
    const auto phase = scrollPhase(event);
    if (!phase) {
        logDeviceInput().log("Discarding scroll with phase %d and momentum %d",
                             uint64_t(event.phase()), uint64_t(event.momentumPhase()));
        return;
    }
    const bool precise = event.hasPreciseScrollingDeltas();
    const auto d = delegate();
    // Alt as the platform has it, and Ctrl, the zoom that Linux desktops use.
    if (contains(event.modifierFlags(), NSEventModifierFlags::option) ||
        contains(event.modifierFlags(), NSEventModifierFlags::command)) {
        // Alt turns an X11 wheel's steps sideways when nothing turns them back.
        const CGFloat delta =
            event.scrollingDeltaY() != 0 ? event.scrollingDeltaY() : event.scrollingDeltaX();
        CGFloat factor = 1;
        if (precise) {
            // A precise delta of 50 gives 1.25; -300 would give -0.5 and is clamped to 0.1, and
            // 2000 is clamped to 10.
            factor = std::clamp(delta / 200 + 1, CGFloat(0.1), CGFloat(10));
        } else if (delta != 0) {
            // The two step factors are reciprocals, so one step in and one step out leave the
            // scale as it was.
            factor = delta > 0 ? 1.4142135623730951 : 0.7071067811865475;
        }
        if (d != nullptr && view_ != nullptr) {
            d->zoom(factor, event.location(*view_), *phase);
        }
        return;
    }
    // Line-based wheel deltas are scaled by 20 to resemble precise deltas; precise deltas are used
    // as they are.
    const CGFloat step = precise ? 1.0 : 20.0;
    if (d == nullptr || view_ == nullptr) {
        return;
    }
    const auto& metal = *view_->view();
    const CGSize bounds = metal.boundsSize(), drawable = metal.drawableSize();
    // The pan is converted from points to drawable pixels: with drawable 2000 wide and bounds
    // 1000, a non-precise delta of 3 pans by 3 × 20 × 2 = 120.
    const CGFloat sx = bounds.width > 0 ? drawable.width / bounds.width : 1;
    const CGFloat sy = bounds.height > 0 ? drawable.height / bounds.height : 1;
    if (const auto model = d->displayViewModel()) {
        model->pan({event.scrollingDeltaX() * step * sx, event.scrollingDeltaY() * step * sy});
    }
    // The live scope follows the scroll's phase even when the delegate has no display view model
    // to pan.
    d->updateLiveScope("Pan", *phase);
}

} // namespace velmora
