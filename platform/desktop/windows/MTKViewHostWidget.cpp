// How the GPU view's host widget takes presented frames, paints changed rows and routes input.
#include "desktop/windows/MTKViewHostWidget.hpp"

#include "gpu/CAMetalDrawable.hpp"
#include "gpu/MTKViewHost.hpp"
#include "gpu/cpu/PixelIO.hpp"
#include "gpu/cpu/Workers.hpp"

#include <QCoreApplication>
#include <QCursor>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTabletEvent>
#include <QWheelEvent>
#include <cmath>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace velmora {

// Takes presented drawables on the GPU's timeline and only posts: the widget
// picks the newest one up on the main thread. A drawable replaced before it was
// shown goes straight back to the view.
class MTKViewHostWidget::Host final : public MTKViewHost,
                                      public std::enable_shared_from_this<Host> {
public:
    // widget_ is a QPointer, so it reads null once the widget is destroyed, and showWaiting then
    // skips this host even though the shared_ptr may still be alive.
    explicit Host(MTKViewHostWidget* widget) : widget_(widget) {}

    // Runs on the GPU timeline thread. posted_ stays true from the first post until the main
    // thread calls take(), so a burst of presents queues one call, and that call shows only the
    // last drawable stored in pending_.
    void displayDrawable(std::shared_ptr<CAMetalDrawable> drawable) override {
        // Declared outside the locked scope so that the displaced drawable is released only after
        // mutex_ is unlocked, at the end of this method.
        std::shared_ptr<CAMetalDrawable> replaced;
        {
            std::lock_guard lock(mutex_);
            replaced = std::exchange(pending_, std::move(drawable));
            if (posted_) {
                return;
            }
            posted_ = true;
        }
        auto* app = QCoreApplication::instance();
        if (app == nullptr) {
            return;
        }
        // Only the host that finds the shared list empty posts the queued call. If two widgets
        // present before the main thread runs, the first posts and the second only appends, and
        // one showWaiting serves both.
        bool first = false;
        {
            auto& w = waiting();
            std::lock_guard lock(w.mutex);
            first = w.hosts.empty();
            w.hosts.push_back(weak_from_this());
        }
        if (first) {
            QMetaObject::invokeMethod(
                app, [] { showWaiting(); }, Qt::QueuedConnection);
        }
    }

    // Resets posted_, so the next displayDrawable posts again. Answers null when an earlier call
    // already took the drawable.
    std::shared_ptr<CAMetalDrawable> take() {
        std::lock_guard lock(mutex_);
        posted_ = false;
        return std::move(pending_);
    }

private:
    // The hosts with a drawable for the main thread. The posted call carries
    // nothing of its own: Qt's event queue orders it with locks a thread
    // checker cannot see, so the hand-over goes through this mutex instead.
    struct Waiting {
        std::mutex mutex;
        std::vector<std::weak_ptr<Host>> hosts;
    };
    static Waiting& waiting() {
        static auto* shared = new Waiting; // a timeline thread may post during exit
        return *shared;
    }
    // The list is swapped out under the lock and the widgets are painted after it is released, so
    // a timeline thread presenting during the repaint starts a new batch instead of waiting. Hosts
    // whose owner is gone fail the weak lock and are skipped.
    static void showWaiting() {
        std::vector<std::weak_ptr<Host>> hosts;
        {
            auto& w = waiting();
            std::lock_guard lock(w.mutex);
            hosts.swap(w.hosts);
        }
        for (const auto& weak : hosts) {
            if (auto self = weak.lock(); self != nullptr && self->widget_ != nullptr) {
                self->widget_->showPresented();
            }
        }
    }

    QPointer<MTKViewHostWidget> widget_; // main thread only
    std::mutex mutex_;
    std::shared_ptr<CAMetalDrawable> pending_;
    bool posted_ = false;
};

namespace {

// Checked in priority order: copy, then move or generic, then link. An operation holding both copy
// and move gives CopyAction; one with none of these flags gives IgnoreAction.
Qt::DropAction dropAction(NSDragOperation operation) {
    if (contains(operation, NSDragOperation::copy)) {
        return Qt::CopyAction;
    }
    if (contains(operation, NSDragOperation::move) ||
        contains(operation, NSDragOperation::generic)) {
        return Qt::MoveAction;
    }
    if (contains(operation, NSDragOperation::link)) {
        return Qt::LinkAction;
    }
    return Qt::IgnoreAction;
}

} // namespace

MTKViewHostWidget::MTKViewHostWidget(std::shared_ptr<MTKView> view, QWidget* parent)
    : QWidget(parent), view_(std::move(view)), host_(std::make_shared<Host>(this)) {
    // Every pixel comes from the drawable: nothing to erase first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TabletTracking);
    setMouseTracking(true);
    // Registers the host with the view, so presented drawables reach this widget. The geometry
    // call after it sizes the drawable before the first show.
    view_->setHost(host_);
    updateViewGeometry();
}

// The view is cleared only if it still points at this widget's host, so a host that has since been
// set on the view keeps it.
MTKViewHostWidget::~MTKViewHostWidget() {
    if (view_->host() == host_) {
        view_->setHost(nullptr);
    }
}

void MTKViewHostWidget::updateViewGeometry() {
    const qreal ratio = devicePixelRatioF();
    view_->setBoundsSize({CGFloat(width()), CGFloat(height())});
    view_->setDrawableSize({std::round(width() * ratio), std::round(height() * ratio)});
    if (const QScreen* s = screen()) {
        const int fps = int(std::lround(s->refreshRate()));
        if (fps > 0 && fps != view_->preferredFramesPerSecond()) {
            view_->setPreferredFramesPerSecond(fps);
        }
    }
}

void MTKViewHostWidget::registerForDraggedTypes(std::vector<NSPasteboardType> types) {
    // An empty list turns drops off altogether.
    draggedTypes_ = std::move(types);
    setAcceptDrops(!draggedTypes_.empty());
}

// Called on the main thread from showWaiting. A null take means an earlier batch already showed
// the newest drawable.
void MTKViewHostWidget::showPresented() {
    auto next = host_->take();
    if (next == nullptr) {
        return;
    }
    shown_ = std::move(next);
    if (!isVisible()) {
        // Hidden, the drawable is kept for the next paint, but with the list empty the next
        // changedRegion answers the whole widget.
        shownTextures_.clear(); // what shows is not known until a whole paint
        return;
    }
    const auto texture = shown_->texture();
    const QRegion changed = changedRegion(*shown_);
    // At once: waiting for the next update request would show every frame late.
    if (!changed.isEmpty()) {
        repaint(changed);
    } else if (framePainted_) {
        framePainted_(shown_->drawableID(), std::chrono::steady_clock::now());
    }
    // Against textures of another size (the view shrank, then grew back) what
    // the screen now shows is no longer known.
    std::erase_if(shownTextures_, [&](const ShownTexture& t) {
        const auto held = t.texture.lock();
        return held == nullptr || held == texture || held->width() != texture->width() ||
               held->height() != texture->height();
    });
    shownTextures_.push_back({texture, texture->contentGeneration()});
}

// Answers the whole widget unless the texture is plain 8-bit at the widget's device size, was
// shown before, and changesSince answers a list of changes. An empty list gives an empty region,
// which showPresented treats as nothing to repaint.
QRegion MTKViewHostWidget::changedRegion(const CAMetalDrawable& drawable) const {
    const auto& texture = drawable.texture();
    // Pixels only an 8-bit drawable of the widget's own size shows as they are.
    const qreal ratio = devicePixelRatioF();
    const bool plain = (texture->pixelFormat() == MTLPixelFormat::bgra8Unorm ||
                        texture->pixelFormat() == MTLPixelFormat::rgba8Unorm) &&
                       texture->width() == std::lround(width() * ratio) &&
                       texture->height() == std::lround(height() * ratio);
    std::optional<std::vector<MTLRegion>> changes;
    for (const ShownTexture& t : shownTextures_) {
        if (plain && t.texture.lock() == texture) {
            changes = texture->changesSince(t.generation);
        }
    }
    if (!changes) {
        return rect();
    }
    QRegion region;
    for (const MTLRegion& changed : *changes) {
        // In widget points rounded outwards.
        const int left = int(std::floor(double(changed.origin.x) / ratio));
        const int right = int(std::ceil(double(changed.origin.x + changed.size.width) / ratio));
        const int top = int(std::floor(double(changed.origin.y) / ratio));
        const int bottom = int(std::ceil(double(changed.origin.y + changed.size.height) / ratio));
        region += QRect(left, top, right - left, bottom - top).intersected(rect());
    }
    return region;
}

// The 8-bit formats wrap the texture's own rows without copying, so the image is valid only while
// those contents are. Other formats are converted through float rows into converted_, a buffer
// reused each call, so the image it answers lasts only until the next call. A format with no pixel
// layout gives a null image, which paintEvent fills with black.
QImage MTKViewHostWidget::imageOf(CAMetalDrawable& drawable) {
    const auto contents = drawable.texture()->contentsForReading();
    const int w = int(contents.width), h = int(contents.height);
    switch (contents.pixelFormat) {
    case MTLPixelFormat::bgra8Unorm:
    case MTLPixelFormat::bgra8Unorm_srgb:
        // The layer is opaque, like the platform's: alpha is not shown.
        return QImage(contents.data, w, h, qsizetype(contents.bytesPerRow), QImage::Format_RGB32);
    case MTLPixelFormat::rgba8Unorm:
    case MTLPixelFormat::rgba8Unorm_srgb:
        return QImage(contents.data, w, h, qsizetype(contents.bytesPerRow),
                      QImage::Format_RGBX8888);
    default:
        break;
    }
    const auto layout = cpu::pixelLayout(contents.pixelFormat);
    if (!layout) {
        return QImage();
    }
    auto bgra = *cpu::pixelLayout(MTLPixelFormat::bgra8Unorm);
    converted_.resize(size_t(w) * size_t(h) * 4);
    std::vector<float> row(size_t(w) * 4);
    for (int y = 0; y < h; ++y) {
        cpu::loadRow(*layout, contents.row(y), row.data(), w);
        cpu::storeRow(bgra, row.data(), converted_.data() + size_t(y) * size_t(w) * 4, w);
    }
    return QImage(converted_.data(), w, h, qsizetype(w) * 4, QImage::Format_RGB32);
}

// Copies the asked rows of the drawable directly into the window's backing image. It answers
// false, leaving the painting to QPainter, whenever it cannot write there exactly: no image
// target, a format or size mismatch, a different ratio, or the texture overflowing the image.
bool MTKViewHostWidget::paintStraight(const QRegion& region) {
    if (shown_ == nullptr || !shown_->texture()) {
        return false;
    }
    const auto& texture = *shown_->texture();
    const qreal ratio = devicePixelRatioF();
    // The window's image while the repaint manager paints into it (a grab
    // paints elsewhere), and where this widget lies in it.
    QPoint offset;
    QPaintDevice* device = redirected(&offset);
    if (device == nullptr || device->devType() != QInternal::Image ||
        texture.pixelFormat() != MTLPixelFormat::bgra8Unorm ||
        texture.width() != std::lround(width() * ratio) ||
        texture.height() != std::lround(height() * ratio)) {
        return false;
    }
    auto& image = *static_cast<QImage*>(device);
    const auto format = image.format();
    if ((format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 &&
         format != QImage::Format_ARGB32_Premultiplied) ||
        image.devicePixelRatio() != ratio || !image.isDetached()) {
        return false;
    }
    // The offset is negated. An offset of (-10, -20) at ratio 2 gives dx 20 and dy 40, where this
    // widget's pixels start in the image.
    const int64_t dx = std::lround(-offset.x() * ratio), dy = std::lround(-offset.y() * ratio);
    if (dx < 0 || dy < 0 || dx + texture.width() > image.width() ||
        dy + texture.height() > image.height()) {
        return false;
    }
    // Rows of each rectangle, in device pixels, rounded outwards as Qt's clip is.
    struct Row {
        int64_t y, x0, x1;
    };
    std::vector<Row> rows;
    for (const QRect& r : region) {
        // QRect::right() is the last column, hence the +1. A rect at x 3, width 2, at ratio 1.5
        // gives x0 floor(4.5) = 4 and x1 ceil(7.5) = 8, clipped to the texture.
        const int64_t x0 = std::max<int64_t>(0, int64_t(std::floor(r.left() * ratio)));
        const int64_t x1 = std::min(texture.width(), int64_t(std::ceil((r.right() + 1) * ratio)));
        const int64_t y0 = std::max<int64_t>(0, int64_t(std::floor(r.top() * ratio)));
        const int64_t y1 = std::min(texture.height(), int64_t(std::ceil((r.bottom() + 1) * ratio)));
        for (int64_t y = y0; y < y1 && x1 > x0; ++y) {
            rows.push_back({y, x0, x1});
        }
    }
    const MTLTextureContents source = shown_->texture()->contentsForReading();
    uchar* base = image.bits();
    const qsizetype stride = image.bytesPerLine();
    // The layer is opaque, like the platform's: alpha is shown as full.
    cpu::parallelRows(
        0, int64_t(rows.size()),
        [&](int64_t first, int64_t end) {
            for (int64_t i = first; i < end; ++i) {
                const Row& row = rows[size_t(i)];
                const auto* from = reinterpret_cast<const uint32_t*>(source.row(row.y)) + row.x0;
                auto* to = reinterpret_cast<uint32_t*>(base + (dy + row.y) * stride) + dx + row.x0;
                for (int64_t x = 0; x < row.x1 - row.x0; ++x) {
                    // Forcing alpha to 255 also keeps the pixel valid when the image is
                    // ARGB32_Premultiplied.
                    to[x] = from[x] | 0xFF000000u;
                }
            }
        },
        64);
    return true;
}

void MTKViewHostWidget::paintEvent(QPaintEvent* event) {
    // Straight into the window's image, across the workers: a frame of a 4K view
    // is too many bytes for one thread between two input events.
    if (paintStraight(event->region())) {
        if (framePainted_) {
            framePainted_(shown_->drawableID(), std::chrono::steady_clock::now());
        }
        return;
    }
    QPainter painter(this);
    // Only the asked part is copied: a frame that changed a few rows costs a few rows.
    painter.setClipRegion(event->region());
    // Source mode replaces the pixels instead of blending, consistent with the opaque layer.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    // With no drawable, or a format imageOf cannot read, the widget is filled black and no frame
    // is reported.
    QImage image = shown_ != nullptr ? imageOf(*shown_) : QImage();
    if (image.isNull()) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    // Setting the drawable's ratio makes an image at device size cover the widget in points. A
    // smaller image, for example before the drawable follows a resize, leaves strips that are
    // filled black below.
    image.setDevicePixelRatio(devicePixelRatioF());
    painter.drawImage(QPointF(0, 0), image);
    const QSizeF covered = image.deviceIndependentSize();
    if (covered.width() < width()) {
        painter.fillRect(QRectF(covered.width(), 0, width() - covered.width(), height()),
                         Qt::black);
    }
    if (covered.height() < height()) {
        painter.fillRect(QRectF(0, covered.height(), width(), height() - covered.height()),
                         Qt::black);
    }
    painter.end();
    if (framePainted_) {
        framePainted_(shown_->drawableID(), std::chrono::steady_clock::now());
    }
}

void MTKViewHostWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateViewGeometry();
}

void MTKViewHostWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    updateViewGeometry();
}

// Native gestures are always accepted, even when no NSEvent comes of them. A screen change can
// alter both the pixel ratio and the refresh rate, so the view's geometry is redone.
bool MTKViewHostWidget::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::NativeGesture:
        if (auto e =
                NSEvent::fromNativeGestureEvent(static_cast<QNativeGestureEvent&>(*event), *this)) {
            dispatch(*e);
        }
        event->accept();
        return true;
    case QEvent::ScreenChangeInternal:
        updateViewGeometry();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

// Maps each event type to its responder method. Types not listed are dropped.
void MTKViewHostWidget::dispatch(const NSEvent& event) {
    switch (event.type()) {
    case NSEventType::leftMouseDown:
        return mouseDown(event);
    case NSEventType::leftMouseDragged:
        return mouseDragged(event);
    case NSEventType::leftMouseUp:
        return mouseUp(event);
    case NSEventType::rightMouseDown:
        return rightMouseDown(event);
    case NSEventType::rightMouseDragged:
        return rightMouseDragged(event);
    case NSEventType::rightMouseUp:
        return rightMouseUp(event);
    case NSEventType::otherMouseDown:
        return otherMouseDown(event);
    case NSEventType::otherMouseDragged:
        return otherMouseDragged(event);
    case NSEventType::otherMouseUp:
        return otherMouseUp(event);
    case NSEventType::mouseMoved:
        return mouseMoved(event);
    case NSEventType::mouseEntered:
        return mouseEntered(event);
    case NSEventType::mouseExited:
        return mouseExited(event);
    case NSEventType::scrollWheel:
        return scrollWheel(event);
    case NSEventType::magnify:
        return magnify(event);
    case NSEventType::rotate:
        return rotate(event);
    case NSEventType::swipe:
        return swipe(event);
    case NSEventType::beginGesture:
        return beginGesture(event);
    case NSEventType::endGesture:
        return endGesture(event);
    case NSEventType::flagsChanged:
        return flagsChanged(event);
    case NSEventType::keyDown:
        return keyDown(event);
    case NSEventType::keyUp:
        return keyUp(event);
    default:
        return;
    }
}

void MTKViewHostWidget::mousePressEvent(QMouseEvent* event) {
    dispatch(NSEvent::fromMouseEvent(*event, *this));
    event->accept();
}

void MTKViewHostWidget::mouseReleaseEvent(QMouseEvent* event) {
    dispatch(NSEvent::fromMouseEvent(*event, *this));
    event->accept();
}

void MTKViewHostWidget::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second press of a double click is a press like any other.
    dispatch(NSEvent::fromMouseEvent(*event, *this));
    event->accept();
}

void MTKViewHostWidget::mouseMoveEvent(QMouseEvent* event) {
    dispatch(NSEvent::fromMouseEvent(*event, *this));
    event->accept();
}

void MTKViewHostWidget::tabletEvent(QTabletEvent* event) {
    dispatch(NSEvent::fromTabletEvent(*event, *this));
    event->accept();
}

void MTKViewHostWidget::wheelEvent(QWheelEvent* event) {
    dispatch(NSEvent::fromWheelEvent(*event, *this));
    event->accept();
}

void MTKViewHostWidget::keyPressEvent(QKeyEvent* event) {
    const NSEvent e = NSEvent::fromKeyEvent(*event, this);
    dispatch(e);
    // Other keys go on to the window's shortcuts.
    event->setAccepted(e.type() == NSEventType::flagsChanged);
}

void MTKViewHostWidget::keyReleaseEvent(QKeyEvent* event) {
    const NSEvent e = NSEvent::fromKeyEvent(*event, this);
    dispatch(e);
    event->setAccepted(e.type() == NSEventType::flagsChanged);
}

// Converted to window coordinates with y flipped to a bottom-left origin: in a 500-high window,
// p.y 100 becomes 400. A leave event carries no position, so the leave handler below reads the
// cursor instead.
void MTKViewHostWidget::enterEvent(QEnterEvent* event) {
    const QPointF p = mapTo(window(), event->position());
    dispatch(NSEvent::fromEnterLeave(true, {p.x(), window()->height() - p.y()}, window()));
}

void MTKViewHostWidget::leaveEvent(QEvent*) {
    const QPointF p = window()->mapFromGlobal(QCursor::pos());
    dispatch(NSEvent::fromEnterLeave(false, {p.x(), window()->height() - p.y()}, window()));
}

bool MTKViewHostWidget::offersRegisteredType(const NSDraggingInfo& info) const {
    return info.draggingPasteboard().availableType(draggedTypes_).has_value();
}

// The operation is decided once, on entry, and reused by the move and drop handlers.
// draggingEntered is asked only when the pasteboard offers one of the registered types.
void MTKViewHostWidget::dragEnterEvent(QDragEnterEvent* event) {
    const auto info = NSDraggingInfo::fromDropEvent(*event, *this);
    dragOperation_ = offersRegisteredType(info) ? draggingEntered(info) : NSDragOperation::none;
    const Qt::DropAction action = dropAction(dragOperation_);
    if (action == Qt::IgnoreAction) {
        event->ignore();
        return;
    }
    event->setDropAction(action);
    event->accept();
}

void MTKViewHostWidget::dragMoveEvent(QDragMoveEvent* event) {
    const Qt::DropAction action = dropAction(dragOperation_);
    if (action == Qt::IgnoreAction) {
        event->ignore();
        return;
    }
    event->setDropAction(action);
    event->accept();
}

void MTKViewHostWidget::dragLeaveEvent(QDragLeaveEvent*) {
    dragOperation_ = NSDragOperation::none;
    draggingExited();
}

// dragOperation_ is reset before performDragOperation, so each drag starts fresh. A drop is
// refused when entry gave no operation or when performDragOperation answers false.
void MTKViewHostWidget::dropEvent(QDropEvent* event) {
    const Qt::DropAction action = dropAction(dragOperation_);
    dragOperation_ = NSDragOperation::none;
    const auto info = NSDraggingInfo::fromDropEvent(*event, *this);
    if (action == Qt::IgnoreAction || !performDragOperation(info)) {
        event->ignore();
        return;
    }
    event->setDropAction(action);
    event->accept();
}

} // namespace velmora
