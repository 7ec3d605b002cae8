// How a popover places its window beside the anchor on the view's screen and closes on a press.
#include "desktop/windows/NSPopover.hpp"

#include "desktop/display/NSScreen.hpp"
#include "desktop/windows/NSViewController.hpp"
#include "desktop/windows/NSWindow.hpp"

#include <QApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QTabletEvent>
#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

// Closes the popover at a press anywhere outside its window; never consumes it.
class OutsidePressFilter : public QObject {
public:
    // The filter holds the popover by reference, so it must not outlive it; the destructor and
    // close() both delete it, and its parent is the application object.
    OutsidePressFilter(NSPopover& popover, QObject* parent) : QObject(parent), popover_(popover) {}

    // The watched object is ignored: every press the application sees is judged only by its global
    // position, and the filter returns false so the press still reaches its target.
    bool eventFilter(QObject*, QEvent* event) override {
        QPointF global;
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::NonClientAreaMouseButtonPress:
            global = static_cast<QMouseEvent*>(event)->globalPosition();
            break;
        case QEvent::TabletPress:
            global = static_cast<QTabletEvent*>(event)->globalPosition();
            break;
        default:
            return false;
        }
        std::shared_ptr<NSWindow> window = popover_.window();
        // A press inside the window's frame keeps the popover open; for a frame at (100,100) sized
        // 200×150, a press at (150,120) stays and one at (50,50) closes. With no window or widget
        // nothing closes.
        if (window && window->widget() &&
            !window->widget()->frameGeometry().contains(global.toPoint())) {
            // Not from inside the filter's own call: closing deletes the filter.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    // By the time the queued call runs, the popover may already be closed, so a
                    // second close is skipped.
                    if (popover_.isShown()) {
                        popover_.close();
                    }
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    NSPopover& popover_;
};

} // namespace

NSPopover::NSPopover() = default;

// The filter goes first so no later press can reach a popover that is being destroyed. The window
// is then told to drop the content controller before it is hidden.
NSPopover::~NSPopover() {
    delete outsidePressFilter_.data();
    if (window_) {
        window_->setContentViewController(nullptr);
        window_->orderOut();
    }
}

void NSPopover::setContentViewController(std::shared_ptr<NSViewController> controller) {
    content_ = std::move(controller);
    if (window_) {
        window_->setContentViewController(content_);
    }
}

// Without content or an anchor view this does nothing. The window is made on the first show and
// reused by later ones.
void NSPopover::show(CGRect rect, QWidget* view, NSRectEdge edge) {
    if (!content_ || !view) {
        return;
    }
    if (!window_) {
        window_ = std::shared_ptr<NSWindow>(
            new NSWindow(NSWindow::Kind::popover, CGRect{}, NSWindowStyleMask::borderless));
    }
    window_->setContentViewController(content_);
    QWidget* shown = window_->widget();
    shown->adjustSize();
    // The window's hint and the content view's hint are merged per dimension, with a floor of 1×1;
    // hints of 200×0 and 180×90 give 200×90.
    const QSize size =
        shown->sizeHint().expandedTo(content_->view()->sizeHint()).expandedTo({1, 1});
    shown->resize(size);

    // The anchor in Qt's global coordinates (y down).
    const QPointF topLeft = view->mapToGlobal(qtPointFromView(*view, {rect.minX(), rect.maxY()}));
    const QRectF anchor(topLeft, QSizeF(rect.width(), rect.height()));
    QPointF origin;
    // For maxX, an anchor at (300,200) sized 40×20 and a popover of 100×60 give an origin of (340,
    // 210−30) = (340,180).
    switch (edge) {
    case NSRectEdge::minX:
        origin = {anchor.left() - size.width(), anchor.center().y() - size.height() / 2.0};
        break;
    case NSRectEdge::maxX:
        origin = {anchor.right(), anchor.center().y() - size.height() / 2.0};
        break;
    case NSRectEdge::minY: // the bottom edge in y-up points
        origin = {anchor.center().x() - size.width() / 2.0, anchor.bottom()};
        break;
    case NSRectEdge::maxY:
        origin = {anchor.center().x() - size.width() / 2.0, anchor.top() - size.height()};
        break;
    }
    // The max guards a popover larger than the area. For an area from 0 to 1919 wide and a popover
    // 2000 wide, the bound is max(0, −81) = 0, so it is pinned to the left edge. Without a screen,
    // no clamping is done.
    if (QScreen* screen = view->screen()) {
        const QRect area = screen->availableGeometry();
        origin.setX(std::clamp(origin.x(), double(area.left()),
                               std::max(double(area.left()), double(area.right() - size.width()))));
        origin.setY(
            std::clamp(origin.y(), double(area.top()),
                       std::max(double(area.top()), double(area.bottom() - size.height()))));
    }
    shown->move(int(std::lround(origin.x())), int(std::lround(origin.y())));
    window_->orderFront();

    // Only non-applicationDefined popovers get a filter, at most one at a time. The QPointer
    // becomes null when the filter is deleted, so a show after close installs a new one.
    if (behavior != NSPopoverBehavior::applicationDefined && !outsidePressFilter_) {
        auto* filter = new OutsidePressFilter(*this, qApp);
        qApp->installEventFilter(filter);
        outsidePressFilter_ = filter;
    }
}

void NSPopover::close() {
    if (!isShown()) {
        return;
    }
    // The strong reference keeps the popover alive if the close handler drops its last owner.
    // Hiding a popover that is not shown does nothing, so the handler runs once per showing.
    std::shared_ptr<NSResponder> keep = sharedAs<NSResponder>();
    delete outsidePressFilter_.data();
    window_->orderOut();
    if (didCloseHandler) {
        // The handler is copied so that it may reassign didCloseHandler without destroying itself
        // while it runs.
        std::function<void()> handler = didCloseHandler;
        handler();
    }
}

bool NSPopover::isShown() const {
    return window_ && window_->isVisible();
}

} // namespace velmora
