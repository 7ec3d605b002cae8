// How the popover window draws its arrow frame, hosts its content and closes on presses outside.
#include "Popover/PopoverWindow.hpp"

#include "desktop/display/NSScreen.hpp"
#include "desktop/windows/NSViewController.hpp"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTabletEvent>
#include <QVBoxLayout>

namespace velmora {

namespace {

// Space between the body's border and the content, on every side.
constexpr int padding = 10;

// The rounded body with its arrow, around the content's view.
class ArrowFrameView : public QWidget {
public:
    ArrowFrameView() {
        auto* layout = new QVBoxLayout(this);
        // The layout places the content but leaves the widget's size alone; show() fixes the
        // window's size from the placement.
        layout->setSizeConstraint(QLayout::SetNoConstraint);
        setPlacement({});
    }

    void setPlacement(const PopoverPlacement& placement) {
        placement_ = placement;
        const QRect body = placement.bodyRect();
        const QSize size = placement.frame.size();
        // Each margin is the distance from the window's edge to the body's, plus padding. A
        // 128×100 frame with the arrow on the right and body right() 119 gives 128 − 119 − 1 + 10
        // = 18 on the right and 10 on the left.
        layout()->setContentsMargins(body.left() + padding, body.top() + padding,
                                     size.width() - body.right() - 1 + padding,
                                     size.height() - body.bottom() - 1 + padding);
        update();
    }

    void setContent(QWidget* content) {
        // Old widgets are detached rather than deleted with the layout item, so a content view
        // survives being swapped out.
        while (QLayoutItem* item = layout()->takeAt(0)) {
            if (QWidget* old = item->widget()) {
                old->setParent(nullptr);
            }
            delete item;
        }
        if (content != nullptr) {
            layout()->addWidget(content);
        }
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // The half-pixel inset puts the one-pixel outline on whole pixels instead of spreading it
        // across two.
        const QRectF body = QRectF(placement_.bodyRect()).adjusted(0.5, 0.5, -0.5, -0.5);
        if (body.isEmpty()) {
            return;
        }
        QPainterPath path;
        path.addRoundedRect(body, PopoverPlacement::cornerRadius, PopoverPlacement::cornerRadius);
        const QPointF tip = placement_.arrowTip;
        const double half = PopoverPlacement::arrowHalfWidth;
        QPolygonF arrow;
        // The triangle's base lies on the body's border facing the anchor, half-width each way
        // from the tip.
        switch (placement_.edge) {
        case NSRectEdge::minX:
            arrow << QPointF(body.right(), tip.y() - half) << tip
                  << QPointF(body.right(), tip.y() + half);
            break;
        case NSRectEdge::maxX:
            arrow << QPointF(body.left(), tip.y() - half) << tip
                  << QPointF(body.left(), tip.y() + half);
            break;
        case NSRectEdge::minY:
            arrow << QPointF(tip.x() - half, body.top()) << tip
                  << QPointF(tip.x() + half, body.top());
            break;
        case NSRectEdge::maxY:
            arrow << QPointF(tip.x() - half, body.bottom()) << tip
                  << QPointF(tip.x() + half, body.bottom());
            break;
        }
        QPainterPath pointer;
        pointer.addPolygon(arrow);
        pointer.closeSubpath();
        // Uniting the two shapes gives one outline, with no border drawn between the body and its
        // arrow.
        path = path.united(pointer);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(palette().color(QPalette::Mid), 1));
        painter.setBrush(palette().color(QPalette::Window));
        painter.drawPath(path);
    }

private:
    PopoverPlacement placement_;
};

// Hosts the content controller as its child, so it hears the window's appearance.
class ArrowFrameController : public NSViewController {
public:
    void loadView() override { setView(new ArrowFrameView); }
    ArrowFrameView& frameView() { return *static_cast<ArrowFrameView*>(view()); }

    std::shared_ptr<NSViewController> content() const {
        const auto& children = childViewControllers();
        return children.empty() ? nullptr : children.front();
    }
    void setContent(const std::shared_ptr<NSViewController>& content) {
        // Setting the same content again would otherwise take it out of the hierarchy and put it
        // back.
        if (content == this->content()) {
            return;
        }
        if (const auto old = this->content()) {
            old->removeFromParentViewController();
        }
        frameView().setContent(content ? content->view() : nullptr);
        if (content) {
            addChildViewController(content);
        }
    }
};

// Closes the popover at a press outside it and at a deactivation; never
// consumes the event.
class DismissWatcher : public QObject {
public:
    DismissWatcher(std::weak_ptr<PopoverWindow> popover, QWidget* anchorWindow)
        : QObject(qApp), popover_(std::move(popover)), anchorWindow_(anchorWindow) {}

    // The filter is installed on the application object, so it sees events for every object, not
    // only the popover's.
    bool eventFilter(QObject* target, QEvent* event) override {
        const auto popover = popover_.lock();
        // A popover that is gone or hidden makes the filter ignore everything; the filter stays
        // until dismiss() or the window's destructor deletes it.
        if (popover == nullptr || !popover->isShown()) {
            return false;
        }
        bool closes = false;
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::NonClientAreaMouseButtonPress:
            closes = outside(*popover, static_cast<QMouseEvent*>(event)->globalPosition());
            break;
        case QEvent::TabletPress:
            closes = outside(*popover, static_cast<QTabletEvent*>(event)->globalPosition());
            break;
        case QEvent::ApplicationDeactivate:
            closes = true;
            break;
        case QEvent::WindowDeactivate:
            // Only the anchor's own window losing activation closes the popover. Once that window
            // is destroyed, the pointer is null and matches no target.
            closes = target == anchorWindow_.data();
            break;
        default:
            break;
        }
        if (closes) {
            // Later: the press goes on to its target, and closing deletes this filter.
            QMetaObject::invokeMethod(
                this,
                [weak = popover_] {
                    if (const auto shown = weak.lock()) {
                        shown->dismiss();
                    }
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    static bool outside(PopoverWindow& popover, QPointF global) {
        const QWidget* widget = popover.widget();
        // With no widget, the press counts as inside; otherwise any point off the window's frame
        // geometry is outside.
        return widget != nullptr && !widget->frameGeometry().contains(global.toPoint());
    }

    std::weak_ptr<PopoverWindow> popover_;
    QPointer<QWidget> anchorWindow_;
};

} // namespace

PopoverWindow::PopoverWindow()
    : NSWindow(Kind::popover, CGRect{}, NSWindowStyleMask::borderless),
      frame_(std::make_shared<ArrowFrameController>()) {
    // Borderless and transparent, so only the painted body and arrow show and the area around them
    // stays see-through.
    setOpaque(false);
    setHasShadow(false);
    setContentViewController(frame_);
}

std::shared_ptr<PopoverWindow> PopoverWindow::make() {
    return std::shared_ptr<PopoverWindow>(new PopoverWindow);
}

PopoverWindow::~PopoverWindow() {
    delete watcher_.data();
}

std::shared_ptr<NSViewController> PopoverWindow::content() const {
    return static_cast<ArrowFrameController&>(*frame_).content();
}

void PopoverWindow::show(std::shared_ptr<NSViewController> content, CGRect rect, QWidget* view,
                         NSRectEdge edge) {
    if (content == nullptr || view == nullptr) {
        return;
    }
    auto& frame = static_cast<ArrowFrameController&>(*frame_);
    frame.setContent(content);
    QWidget* body = content->view();
    // The size is the larger of the preferred and minimum sizes, at least 1×1, plus padding both
    // ways: a 200×80 hint gives 220×100.
    const QSize bodySize = body->sizeHint().expandedTo(body->minimumSizeHint()).expandedTo({1, 1}) +
                           QSize(2 * padding, 2 * padding);

    // The rect is in the view's y-up coordinates, so its top-left corner is (minX, maxY) before
    // mapping to the screen.
    const QPointF topLeft = view->mapToGlobal(qtPointFromView(*view, {rect.minX(), rect.maxY()}));
    const QRect anchor(topLeft.toPoint(),
                       QSize(std::max(1, int(rect.width())), std::max(1, int(rect.height()))));
    const QScreen* screen = view->screen();
    // Without a screen, the area is the single pixel at the anchor's centre.
    const QRect area = screen ? screen->availableGeometry() : QRect(anchor.center(), QSize(1, 1));
    placement_ = PopoverPlacement::place(anchor, bodySize, edge, area);
    frame.frameView().setPlacement(placement_);
    widget()->setFixedSize(placement_.frame.size());
    widget()->move(placement_.frame.topLeft());
    orderFront();
    // This replaces any earlier watcher, so showing again never leaves two filters installed.
    watch(view);
}

void PopoverWindow::watch(QWidget* view) {
    delete watcher_.data();
    auto* watcher = new DismissWatcher(weakAs<PopoverWindow>(), view->window());
    qApp->installEventFilter(watcher);
    watcher_ = watcher;
}

void PopoverWindow::dismiss() {
    // The watcher goes first, even when the popover is already hidden, so no filter outlives the
    // shown popover.
    delete watcher_.data();
    if (!isShown()) {
        return;
    }
    // Holds the window alive through orderOut() and the handler, even if the handler drops the
    // last other reference.
    const auto keep = sharedAs<PopoverWindow>();
    orderOut();
    if (didCloseHandler) {
        // A copy runs, so the handler may replace or clear didCloseHandler while it runs.
        const std::function<void()> handler = didCloseHandler;
        handler();
    }
}

} // namespace velmora
