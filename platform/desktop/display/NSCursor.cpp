// How cursors become Qt cursors and how the cursor stack reaches the main thread.
#include "desktop/display/NSCursor.hpp"

#include "foundation/FatalError.hpp"
#include "foundation/Thread.hpp"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>

namespace velmora {

namespace {

// The shared state behind every push, set, pop, hide and unhide: the pushed cursors, the one to
// show (which set may change without touching the stack), and a hide count. Every read and write
// holds its mutex, because these calls may come from any thread.
struct CursorStack {
    std::mutex mutex;
    std::vector<std::shared_ptr<NSCursor>> stack;
    // Null means nothing was pushed or set. Then apply takes our override off, and currentCursor
    // answers the arrow.
    std::shared_ptr<NSCursor> current;
    // A count, not a flag: two hides need two unhides before the cursor shows again.
    int hidden = 0;
};

// A function-local static, so the state is built on first use, and C++ makes that first
// initialisation thread-safe.
CursorStack& state() {
    static CursorStack s;
    return s;
}

// Set while a queued apply is waiting, so many calls from other threads in one event-loop turn
// post only one apply.
std::atomic<bool>& applyPosted() {
    static std::atomic<bool> posted{false};
    return posted;
}

// Main thread: whether our cursor is on Qt's override stack.
bool overrideActive = false;

// Main thread only. It reads the state under the lock, then works on Qt's override stack outside
// the lock, keeping at most one entry of its own there, tracked by overrideActive.
void apply() {
    // Without a GUI application there is no cursor to set, so nothing happens.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        return;
    }
    std::shared_ptr<NSCursor> shown;
    bool hidden = false;
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        shown = s.current;
        hidden = s.hidden > 0;
    }
    // Neither hidden nor any cursor chosen: drop our override so the widgets' own cursors show
    // again.
    if (!hidden && shown == nullptr) {
        if (overrideActive) {
            QGuiApplication::restoreOverrideCursor();
            overrideActive = false;
        }
        return;
    }
    // The primary screen's ratio picks the bitmap; with no screen the ratio is 1.
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Hiding wins over the current cursor, so a hide while a cursor is pushed shows a blank one.
    const QCursor cursor =
        hidden ? QCursor(Qt::BlankCursor)
               : shown->qCursor(screen != nullptr ? screen->devicePixelRatio() : 1.0);
    // While ours is on Qt's stack it is changed rather than set again, so that stack does not grow
    // by one entry per call.
    if (overrideActive) {
        QGuiApplication::changeOverrideCursor(cursor);
    } else {
        QGuiApplication::setOverrideCursor(cursor);
        overrideActive = true;
    }
}

// The stack changed: the main thread shows the new top now or in its next turn.
void show() {
    if (Thread::isMainThread()) {
        apply();
        return;
    }
    auto* app = QCoreApplication::instance();
    // exchange answers the old flag. If an apply is already queued, it will read the latest state
    // when it runs, so nothing more is posted. Without an application object there is no loop to
    // post to.
    if (app == nullptr || applyPosted().exchange(true)) {
        return;
    }
    QMetaObject::invokeMethod(
        app,
        [] {
            // Cleared before apply reads the state, so a change made meanwhile posts another turn
            // instead of being lost.
            applyPosted() = false;
            apply();
        },
        Qt::QueuedConnection);
}

// One cursor per shape for the process, made on first request under its own mutex. The returned
// reference stays valid because std::map nodes never move.
const std::shared_ptr<NSCursor>& systemCursor(Qt::CursorShape shape) {
    static std::mutex mutex;
    static std::map<Qt::CursorShape, std::shared_ptr<NSCursor>> cursors;
    std::lock_guard lock(mutex);
    auto& cursor = cursors[shape];
    if (cursor == nullptr) {
        cursor = NSCursor::make(shape);
    }
    return cursor;
}

} // namespace

std::shared_ptr<NSCursor> NSCursor::make(std::vector<QImage> representations, CGSize imageSize,
                                         CGPoint hotSpot) {
    // Built with new because the constructor is private, which make_shared cannot reach.
    auto cursor = std::shared_ptr<NSCursor>(new NSCursor());
    cursor->representations_ = std::move(representations);
    cursor->imageSize_ = imageSize;
    cursor->hotSpot_ = hotSpot;
    return cursor;
}

std::shared_ptr<NSCursor> NSCursor::make(Qt::CursorShape shape) {
    auto cursor = std::shared_ptr<NSCursor>(new NSCursor());
    cursor->shape_ = shape;
    return cursor;
}

const std::shared_ptr<NSCursor>& NSCursor::arrowCursor() {
    return systemCursor(Qt::ArrowCursor);
}
const std::shared_ptr<NSCursor>& NSCursor::crosshairCursor() {
    return systemCursor(Qt::CrossCursor);
}
const std::shared_ptr<NSCursor>& NSCursor::openHandCursor() {
    return systemCursor(Qt::OpenHandCursor);
}
const std::shared_ptr<NSCursor>& NSCursor::closedHandCursor() {
    return systemCursor(Qt::ClosedHandCursor);
}
const std::shared_ptr<NSCursor>& NSCursor::resizeLeftRightCursor() {
    return systemCursor(Qt::SizeHorCursor);
}
const std::shared_ptr<NSCursor>& NSCursor::resizeUpDownCursor() {
    return systemCursor(Qt::SizeVerCursor);
}
const std::shared_ptr<NSCursor>& NSCursor::IBeamCursor() {
    return systemCursor(Qt::IBeamCursor);
}
const std::shared_ptr<NSCursor>& NSCursor::pointingHandCursor() {
    return systemCursor(Qt::PointingHandCursor);
}
const std::shared_ptr<NSCursor>& NSCursor::operationNotAllowedCursor() {
    return systemCursor(Qt::ForbiddenCursor);
}

QImage NSCursor::image(qreal scale) const {
    const QImage* best = nullptr;
    qreal bestScale = 0;
    // A representation's scale is its pixel width over the width in points; e.g. 16 points wide
    // and 32 pixels gives 2.
    for (const auto& image : representations_) {
        const qreal s = imageSize_.width > 0 ? image.width() / imageSize_.width : 1;
        // A bitmap made for an odd scale is rounded to whole pixels: up to a
        // point of the image short still counts as that fine.
        const qreal least = scale * (imageSize_.width > 1 ? 1 - 1 / imageSize_.width : 1) - 1e-6;
        // Example: width 16 points and wanted scale 1.5 give least = 1.5 × (1 − 1/16) − 1e-6 ≈
        // 1.406. A 23-pixel bitmap (s ≈ 1.44) fits, a 22-pixel one (1.375) does not.
        const bool fits = s >= least;
        const bool bestFits = best != nullptr && bestScale >= least;
        // The first image seeds the choice. A fitting image then beats a non-fitting best; among
        // fitting ones the smaller scale wins; while none fits, the larger wins. E.g. scales 1 and
        // 2 asked for 1.5 end on 2; asked for 3, 2 is kept as the finest.
        if (best == nullptr || (fits && (!bestFits || s < bestScale)) ||
            (!fits && !bestFits && s > bestScale)) {
            best = &image;
            bestScale = s;
        }
    }
    // No representations, as for a system shape, give a null image.
    return best != nullptr ? *best : QImage();
}

QCursor NSCursor::qCursor(qreal devicePixelRatio) const {
    precondition(Thread::isMainThread(), "Cursor pixmaps are made on the main thread");
    {
        const std::lock_guard lock(preparedMutex_);
        // Only one prepared cursor is kept, matched by exact ratio. Any other ratio builds a fresh
        // cursor on every call without storing it.
        if (prepared_ && prepared_->first == devicePixelRatio) {
            return prepared_->second;
        }
    }
    return makeQCursor(devicePixelRatio);
}

void NSCursor::prepare(qreal devicePixelRatio) {
    // System shapes are plain QCursors made on demand, so they are not prepared; nor is anything
    // without a GUI application.
    if (shape_ || qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        return;
    }
    // These platforms' pixmaps are raster images, which any thread may make;
    // elsewhere a pixmap belongs to the main thread.
    static const bool threaded = [] {
        // Worked out once, on the first prepare that passes the check above.
        const QString name = QGuiApplication::platformName();
        return name == "xcb" || name.startsWith("wayland") || name == "offscreen";
    }();
    if (!threaded && !Thread::isMainThread()) {
        return;
    }
    // Built before taking the lock, so the conversion does not hold up qCursor's lookup. A later
    // prepare replaces the earlier ratio.
    QCursor cursor = makeQCursor(devicePixelRatio);
    const std::lock_guard lock(preparedMutex_);
    prepared_.emplace(devicePixelRatio, std::move(cursor));
}

bool NSCursor::isPrepared(qreal devicePixelRatio) const {
    const std::lock_guard lock(preparedMutex_);
    return prepared_ && prepared_->first == devicePixelRatio;
}

QCursor NSCursor::makeQCursor(qreal devicePixelRatio) const {
    if (shape_) {
        return QCursor(*shape_);
    }
    const QImage bitmap = image(devicePixelRatio);
    // An image cursor without bitmaps shows as blank.
    if (bitmap.isNull()) {
        return QCursor(Qt::BlankCursor);
    }
    QPixmap pixmap = QPixmap::fromImage(bitmap);
    if (imageSize_.width > 0) {
        // Tells Qt the pixmap's logical size equals imageSize in points; e.g. 32 pixels over 16
        // points gives 2. The hot spot is rounded to whole numbers.
        pixmap.setDevicePixelRatio(bitmap.width() / imageSize_.width);
    }
    return QCursor(pixmap, int(std::lround(hotSpot_.x)), int(std::lround(hotSpot_.y)));
}

void NSCursor::push() {
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        // The pushed cursor becomes current, replacing any cursor set before.
        s.stack.push_back(shared_from_this());
        s.current = s.stack.back();
    }
    show();
}

void NSCursor::set() {
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        // Only current changes, so the next pop returns to the cursor below the stack's top and
        // drops what was set.
        s.current = shared_from_this();
    }
    show();
}

void NSCursor::pop() {
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        if (s.stack.empty()) {
            return;
        }
        s.stack.pop_back();
        // After the last pop current is null, which drops the override rather than showing the
        // arrow.
        s.current = s.stack.empty() ? nullptr : s.stack.back();
    }
    show();
}

std::shared_ptr<NSCursor> NSCursor::currentCursor() {
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        if (s.current != nullptr) {
            return s.current;
        }
    }
    // Read after the state lock is released; arrowCursor takes its own mutex.
    return arrowCursor();
}

void NSCursor::hide() {
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        ++s.hidden;
    }
    show();
}

void NSCursor::unhide() {
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        // Unhiding a shown cursor returns before show, so the count never goes below zero.
        if (s.hidden == 0) {
            return;
        }
        --s.hidden;
    }
    show();
}

size_t NSCursor::stackDepth() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.stack.size();
}

bool NSCursor::isHidden() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.hidden > 0;
}

} // namespace velmora
