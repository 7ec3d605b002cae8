// How the self-dismissing controller starts, restarts and cancels its countdown.
#include "Popover/AutoDismissViewController.hpp"

namespace velmora {

// Invalidating here keeps a pending timer from firing after the controller is gone.
AutoDismissViewController::~AutoDismissViewController() {
    if (dismissTimer_) {
        dismissTimer_->invalidate();
    }
}

void AutoDismissViewController::viewDidAppear() {
    NSViewController::viewDidAppear();
    // Each appearance starts a fresh countdown of timeout seconds, 3 by default.
    scheduleDismissal();
}

void AutoDismissViewController::viewDidDisappear() {
    NSViewController::viewDidDisappear();
    if (dismissTimer_) {
        dismissTimer_->invalidate();
        dismissTimer_ = nullptr;
    }
}

void AutoDismissViewController::scheduleDismissal() {
    // The old timer is stopped first, so restarting never leaves two dismissals pending.
    if (dismissTimer_) {
        dismissTimer_->invalidate();
    }
    dismissTimer_ = Timer::scheduledTimer(Timer::Interval(timeout_), false,
                                          [weak = weakAs<AutoDismissViewController>()](Timer&) {
                                              if (const auto controller = weak.lock()) {
                                                  controller->dismissController(nullptr);
                                              }
                                          });
}

} // namespace velmora
