// How the canvas view forwards events to its tool, keeps its cursor and hands gestures on.
#include "Document/Viewers/Viewer.hpp"

#include "MetalExtensions/ShaderValueConversions.hpp"
#include "desktop/events/NSEvent.hpp"
#include "desktop/pasteboard/NSFilePromiseReceiver.hpp"
#include "desktop/pasteboard/NSPasteboardItem.hpp"
#include "foundation/FatalError.hpp"
#include "graphics/ColorManagement.hpp"
#include "graphics/NSColor.hpp"

#include <QInputDevice>
#include <QMouseEvent>
#include <QPointingDevice>
#include <algorithm>

namespace velmora {

namespace {

// A pen's own events come as tablet events; the mouse events made from them
// would reach the tool a second time.
bool madeByPen(const QMouseEvent& event) {
    // The pointing device of the event decides this, not its button or position.
    return NSEvent::isTabletDevice(event.pointingDevice());
}

} // namespace

// The view draws with the system default Metal device.
Viewer::Viewer(Origin origin, QWidget* parent)
    : MTKViewHostWidget(MTKView::make(MTLCreateSystemDefaultDevice()), parent) {
    // The canvas takes the keyboard, so the window's canvas commands reach its
    // controller through the responder chain.
    setFocusPolicy(Qt::StrongFocus);
    // Draws when asked, as under a renderer: a view with no renderer yet (the
    // preview tab before a version is shown) must not run a frame clock for nothing.
    view()->setPaused(true);
    view()->setEnableSetNeedsDisplay(true);
    if (origin == Origin::layout) {
        // File URLs come first, then every type the file promise receiver can read.
        std::vector<NSPasteboardType> types{NSPasteboardTypeFileURL};
        const auto& promised = NSFilePromiseReceiver::readableDraggedTypes();
        types.insert(types.end(), promised.begin(), promised.end());
        registerForDraggedTypes(std::move(types));
    }
}

// A cursor this view pushed is popped, then every cursor call still queued is waited for, so none
// runs after the view is gone.
Viewer::~Viewer() {
    popCurrentCursor();
    flushCursorQueue();
}

void Viewer::flushCursorQueue() const {
    cursorSetQueue_.sync([] {});
}

// A pen-made event is accepted, so Qt does not pass it to the parent widget, and it never reaches
// the base handler that turns it into the tool's events.
void Viewer::mousePressEvent(QMouseEvent* event) {
    if (madeByPen(*event)) {
        event->accept();
        return;
    }
    MTKViewHostWidget::mousePressEvent(event);
}

void Viewer::mouseReleaseEvent(QMouseEvent* event) {
    if (madeByPen(*event)) {
        event->accept();
        return;
    }
    MTKViewHostWidget::mouseReleaseEvent(event);
}

void Viewer::mouseDoubleClickEvent(QMouseEvent* event) {
    if (madeByPen(*event)) {
        event->accept();
        return;
    }
    MTKViewHostWidget::mouseDoubleClickEvent(event);
}

void Viewer::mouseMoveEvent(QMouseEvent* event) {
    if (madeByPen(*event)) {
        event->accept();
        return;
    }
    MTKViewHostWidget::mouseMoveEvent(event);
}

void Viewer::flagsChanged(const NSEvent& event) {
    if (const auto tool = toolResponder()) {
        tool->flagsChanged(event);
    }
}

void Viewer::mouseDown(const NSEvent& event) {
    // A stylus press gives no click focus of its own.
    setFocus(Qt::MouseFocusReason);
    if (const auto tool = toolResponder()) {
        // The location is given in this view's coordinates.
        tool->mouseDown(event, event.location(*this));
    }
}

void Viewer::mouseDragged(const NSEvent& event) {
    if (const auto tool = toolResponder()) {
        tool->mouseDragged(event, event.location(*this));
    }
}

void Viewer::mouseUp(const NSEvent& event) {
    if (const auto tool = toolResponder()) {
        tool->mouseUp(event, event.location(*this));
    }
}

void Viewer::scrollWheel(const NSEvent& event) {
    if (const auto tool = toolResponder()) {
        tool->scrollWheel(event, event.location(*this));
    }
}

void Viewer::swipe(const NSEvent& event) {
    if (const auto tool = toolResponder()) {
        tool->swipe(event);
    }
}

// The inside flag is set even without a tool, so a later mouse move can apply a cursor once one is
// known. For example, entering, then entering again before leaving, pushes once and afterwards
// only sets. pushed_ stays false when the tool has no cursor, so the matching pop is skipped.
void Viewer::mouseEntered(const NSEvent&) {
    mouseInsideViewer_ = true;
    const auto tool = toolResponder();
    if (tool == nullptr) {
        return;
    }
    currentCursor_ = tool->cursor();
    if (pushed_) {
        // Entered twice without leaving: the one pushed stays, showing this one.
        applyCurrentCursor();
        return;
    }
    if (currentCursor_ != nullptr) {
        // Synchronous on the cursor queue, so the push runs after any set queued before it.
        cursorSetQueue_.sync([cursor = currentCursor_] { cursor->push(); });
        pushed_ = true;
    }
}

void Viewer::mouseExited(const NSEvent&) {
    mouseInsideViewer_ = false;
    // The flag is cleared before the pop, so a set scheduled after this returns early in
    // applyCurrentCursor.
    popCurrentCursor();
}

void Viewer::mouseMoved(const NSEvent&) {
    // The tool's cursor is set again on each move, in case something else changed the cursor while
    // the mouse stayed inside.
    applyCurrentCursor();
}

void Viewer::popCurrentCursor() {
    if (currentCursor_ == nullptr) {
        return;
    }
    if (pushed_) {
        // Synchronous, so the pop has run before pushed_ is cleared and before the view may go
        // away.
        cursorSetQueue_.sync([] { NSCursor::pop(); });
        pushed_ = false;
    }
    currentCursor_ = nullptr;
}

// No work is queued when the mouse is outside, when there is no cursor, or when this cursor is
// already the current one.
void Viewer::applyCurrentCursor() {
    if (!mouseInsideViewer_ || currentCursor_ == nullptr ||
        currentCursor_ == NSCursor::currentCursor()) {
        return;
    }
    DispatchWorkItem item([cursor = currentCursor_] { cursor->set(); });
    // Only the newest set is left to run: quick moves cancel the earlier set still waiting on the
    // queue. The set is asynchronous, so the main thread does not wait for it.
    if (lastScheduledCursorSet_) {
        lastScheduledCursorSet_->cancel();
    }
    lastScheduledCursorSet_ = item;
    cursorSetQueue_.async(item);
}

void Viewer::refreshCursor() {
    const auto tool = toolResponder();
    if (tool == nullptr) {
        return;
    }
    const auto cursor = tool->cursor();
    // The cursors are compared as pointers, so only a different object is applied.
    if (currentCursor_ == nullptr || currentCursor_ != cursor) {
        currentCursor_ = cursor;
        applyCurrentCursor();
    }
}

void Viewer::updateTrackingAreas() {
    popCurrentCursor();
    // Qt sends no new entering while the mouse stays inside a resized view.
    if (mouseInsideViewer_) {
        // An empty event stands for the entering Qt does not send, which pushes the tool's cursor
        // again.
        mouseEntered(NSEvent());
    }
}

void Viewer::resizeEvent(QResizeEvent* event) {
    MTKViewHostWidget::resizeEvent(event);
    // The tracking is refreshed after the base class has handled the new size.
    updateTrackingAreas();
}

void Viewer::addGestureRecognizer(const std::shared_ptr<ViewerGestureRecognizer>& recognizer) {
    recognizers_.push_back(recognizer);
}

void Viewer::removeGestureRecognizer(const ViewerGestureRecognizer& recognizer) {
    // One pass removes the given recognizer and every entry whose recognizer is gone.
    std::erase_if(recognizers_, [&](const auto& weak) {
        const auto live = weak.lock();
        return live == nullptr || live.get() == &recognizer;
    });
}

size_t Viewer::gestureRecognizerCount() const {
    // Only recognizers still alive are counted, although entries that have gone stay in the list
    // until a removal prunes them.
    return size_t(std::count_if(recognizers_.begin(), recognizers_.end(),
                                [](const auto& weak) { return !weak.expired(); }));
}

std::vector<std::shared_ptr<ViewerGestureRecognizer>> Viewer::liveRecognizers() {
    // The recognizers are locked into a list first, so each stays alive through its call, and
    // adding or removing one while a gesture is handed on does not disturb the loop.
    std::vector<std::shared_ptr<ViewerGestureRecognizer>> live;
    for (const auto& weak : recognizers_) {
        if (auto r = weak.lock()) {
            live.push_back(std::move(r));
        }
    }
    return live;
}

void Viewer::beginGesture(const NSEvent& event) {
    for (const auto& r : liveRecognizers()) {
        r->beginGesture(event);
    }
}

void Viewer::magnify(const NSEvent& event) {
    for (const auto& r : liveRecognizers()) {
        r->magnify(event);
    }
}

void Viewer::rotate(const NSEvent& event) {
    for (const auto& r : liveRecognizers()) {
        r->rotate(event);
    }
}

void Viewer::endGesture(const NSEvent& event) {
    for (const auto& r : liveRecognizers()) {
        r->endGesture(event);
    }
}

NSDragOperation Viewer::draggingEntered(const NSDraggingInfo& info) {
    const auto d = viewerDelegate();
    // Without a delegate a drag is refused, as is the drop in performDragOperation.
    return d ? d->viewerDraggingEntered(*this, info) : NSDragOperation::none;
}

bool Viewer::performDragOperation(const NSDraggingInfo& info) {
    const auto d = viewerDelegate();
    return d ? d->viewerPerformDragOperation(*this, info) : false;
}

MTLClearColor Viewer::backgroundClearColor() const {
    // The palette colour is read as RGB components in the 0 to 1 range, taken as sRGB and
    // converted into the working colour space. A conversion that gives no colour is fatal.
    const QColor window = palette().color(QPalette::Window).toRgb();
    const auto color =
        NSColor::colorWithSRGBRed(window.redF(), window.greenF(), window.blueF(), window.alphaF())
            ->colorUsingColorSpace(ColorManagement::workingNSColorSpace());
    if (color == nullptr) {
        fatalError("Internal inconcistency");
    }
    return mtlClearColor(*color);
}

} // namespace velmora
