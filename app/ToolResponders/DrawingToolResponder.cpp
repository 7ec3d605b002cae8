// How the brush and eraser tool draws, refuses, resizes the brush and makes its cursor.
#include "ToolResponders/DrawingToolResponder.hpp"

#include "Canvas/GroupLayer.hpp"
#include "Canvas/RasterLayer.hpp"
#include "Drawing/DrawingController.hpp"
#include "Extensions/CGAffineTransformExtensions.hpp"
#include "SKTUtils/CGFloatExtensions.hpp"
#include "Utils/AppLogHandles.hpp"
#include "desktop/display/NSFont.hpp"
#include "foundation/CheckedMath.hpp"

#include <QImage>
#include <cmath>
#include <string>

namespace velmora {

namespace {

// The option and command bits as one combined set, which holdsSizeEditingKeys tests against the
// event's modifier flags.
constexpr NSEventModifierFlags sizeEditingFlags = NSEventModifierFlags(
    uint64_t(NSEventModifierFlags::option) | uint64_t(NSEventModifierFlags::command));

bool holdsSizeEditingKeys(const NSEvent& event) {
    return contains(event.modifierFlags(), sizeEditingFlags);
}

// Truncated toward zero for the log, saturating instead of overflowing.
int64_t logCoordinate(double v) {
    // The negated comparison also catches NaN, which then fails v > 0 and maps to INT64_MIN. 9e18
    // lies below INT64_MAX, so any value that reaches the cast fits. For example, 1e19 gives
    // INT64_MAX, -1e19 gives INT64_MIN and -3.7 gives -3.
    if (!(v > -9e18)) {
        return v > 0 ? INT64_MAX : INT64_MIN;
    }
    return v >= 9e18 ? INT64_MAX : int64_t(v);
}

// The device's name as a std::string for the %{public}@ argument of the input log.
std::string deviceName(PointingDevice device) {
    return std::string(name(device));
}

// Reads the bitmap as tightly packed rows of two bytes per pixel, grey then alpha, with no gap
// between rows. It spreads the grey into all three colour channels of a premultiplied ARGB32 image
// of the same size.
QImage qImage(const GrayAlphaBitmap& bitmap) {
    QImage image(bitmap.pixelsWide(), bitmap.pixelsHigh(), QImage::Format_ARGB32_Premultiplied);
    const uint8_t* source = bitmap.bytes().data();
    for (int y = 0; y < bitmap.pixelsHigh(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < bitmap.pixelsWide(); ++x, source += 2) {
            // Grey is premultiplied already, as the pixmap wants it.
            row[x] = qRgba(source[0], source[0], source[0], source[1]);
        }
    }
    return image;
}

} // namespace

// Registering with the display view model and the settings needs the finished shared pointer,
// which the constructor cannot hand out. The display view model is joined only if the delegate has
// one at this moment; a model that appears later is not joined here.
std::shared_ptr<DrawingToolResponder>
DrawingToolResponder::make(const std::shared_ptr<DrawingToolResponderDelegate>& delegate,
                           DrawingSettings& settings, Preferences& preferences,
                           std::shared_ptr<PointingDeviceManager> devices) {
    auto responder = std::make_shared<DrawingToolResponder>(Token{}, delegate, settings,
                                                            preferences, std::move(devices));
    if (delegate != nullptr) {
        if (const auto model = delegate->displayViewModel()) {
            model->delegates += std::static_pointer_cast<DisplayViewModelDelegate>(responder);
        }
    }
    settings.delegates += std::static_pointer_cast<DrawingSettingsDelegate>(responder);
    return responder;
}

DrawingToolResponder::DrawingToolResponder(
    Token, const std::shared_ptr<DrawingToolResponderDelegate>& delegate, DrawingSettings& settings,
    Preferences& preferences, std::shared_ptr<PointingDeviceManager> devices)
    : CommonToolResponder(delegate), settings_(settings), preferences_(preferences),
      devices_(std::move(devices)), drawingToolDelegate_(delegate) {
    // Without a delegate, the first cursor is drawn for zoom 1 at ratio 1. This first cursor is
    // made right here on the calling thread, not on the serial queue that updateBrushCursor uses.
    const CGFloat zoom = delegate != nullptr ? cursorZoom(*delegate) : 1;
    const CGFloat ratio = delegate != nullptr ? delegate->backingScaleFactor() : 1;
    brushCursor_ = makeCursor(settings_.liveBrush(), zoom, ratio);
}

std::shared_ptr<NSCursor> DrawingToolResponder::makeCursor(const Brush& brush, CGFloat zoom,
                                                           CGFloat ratio) {
    // The brush decides between a ring and the crosshair. cursorMaxSize caps how large the ring
    // may be drawn.
    const BrushCursor cursor = brush.cursor(zoom, cursorMaxSize);
    if (cursor.crosshair) {
        return NSCursor::crosshairCursor();
    }
    std::vector<QImage> images;
    for (const GrayAlphaBitmap& bitmap : cursor.representations) {
        images.push_back(qImage(bitmap));
    }
    // Only a fractional ratio such as 1.5 with exactly two bitmaps gets a third one, scaled
    // smoothly from the second bitmap. For example, hotSpot.x = 10 at ratio 1.5 gives a side of
    // ceil(2 × 10 × 1.5) = 30 pixels.
    if (ratio > 0 && ratio != 1 && ratio != 2 && images.size() == 2) {
        // The hot spot is the unrounded diameter's centre.
        const int side = int(std::ceil(2 * cursor.hotSpot.x * ratio));
        images.push_back(
            images[1].scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }
    auto made = NSCursor::make(std::move(images), cursor.imageSize, cursor.hotSpot);
    // Here on the cursor queue rather than on the main thread when it is shown.
    made->prepare(ratio > 0 ? ratio : 1);
    return made;
}

// Canvas pixels per screen point: the transform's horizontal scale divided by the device pixel
// ratio. For example, a scale of 3 on a ratio-2 screen gives 1.5. With no model the scale is 1,
// and a ratio of zero or below leaves the scale undivided.
CGFloat DrawingToolResponder::cursorZoom(DrawingToolResponderDelegate& delegate) const {
    const auto model = delegate.displayViewModel();
    const CGFloat scale = model != nullptr ? scaling(model->transform()).dx : 1;
    const CGFloat ratio = delegate.backingScaleFactor();
    return ratio > 0 ? scale / ratio : scale;
}

void DrawingToolResponder::updateBrushCursor() {
    const auto delegate = drawingToolDelegate();
    if (delegate == nullptr) {
        return;
    }
    const CGFloat zoom = cursorZoom(*delegate);
    const CGFloat ratio = delegate->backingScaleFactor();
    // Brush, zoom and ratio are captured here on the main thread, so the queued job never reads
    // settings or views itself.
    const Brush brush = settings_.liveBrush();
    std::weak_ptr<DrawingToolResponder> weak = weak_from_this();
    DispatchWorkItem item([weak, brush, zoom, ratio] {
        // A responder gone before the job starts costs no drawing. After drawing, the main-queue
        // hop locks the weak pointer again before installing.
        if (weak.expired()) {
            return;
        }
        auto cursor = makeCursor(brush, zoom, ratio);
        DispatchQueue::main().async([weak, cursor = std::move(cursor)] {
            if (const auto self = weak.lock()) {
                self->install(cursor);
            }
        });
    });
    // Cancelling keeps only the newest request pending. A job that has already started still
    // finishes and installs its cursor, but the serial queue runs the newer job after it, so the
    // newer cursor is installed last.
    if (lastScheduledWorkItem_) {
        lastScheduledWorkItem_->cancel();
    }
    lastScheduledWorkItem_ = item;
    serialQueue_.async(item);
}

// Keeps the cursor for cursor() and for the size-editing preview, then asks the canvas view to
// take it up.
void DrawingToolResponder::install(const std::shared_ptr<NSCursor>& cursor) {
    brushCursor_ = cursor;
    if (const auto delegate = drawingToolDelegate()) {
        delegate->setCursorPreviewCursor(cursor);
        delegate->updateViewerCursor();
    }
}

// Brush changes, tool changes and zoom changes each redraw the cursor. The rotation handler in the
// header is empty, so rotation alone never does.
void DrawingToolResponder::drawingSettingsDidChangeActiveBrush(DrawingSettings&, const Brush&) {
    updateBrushCursor();
}

void DrawingToolResponder::drawingSettingsDidUpdateActiveTool(DrawingSettings&, DrawingTool) {
    updateBrushCursor();
}

void DrawingToolResponder::displayViewModelDidUpdateZoom(DisplayViewModel&, CGFloat) {
    updateBrushCursor();
}

// Pressing or releasing option and command starts or ends size editing at any time, even with no
// button down.
void DrawingToolResponder::flagsChanged(const NSEvent& event) {
    setEditingBrushSize(holdsSizeEditingKeys(event));
    // Keys let go before the button end the edit with them: the rest of the
    // drag neither resizes the brush nor shows its size again.
    if (!editingBrushSize_ && press_ == Press::editing) {
        press_ = Press::none;
        if (const auto delegate = drawingToolDelegate()) {
            delegate->closeCursorPreview();
        }
    }
}

// Returning early on an unchanged state keeps repeated flag events from showing the bezel again.
// Entering editing shows the bezel with the live brush's current size; leaving it dismisses the
// bezel.
void DrawingToolResponder::setEditingBrushSize(bool editing) {
    if (editing == editingBrushSize_) {
        return;
    }
    editingBrushSize_ = editing;
    if (editing) {
        showBrushSizeBezel(settings_.liveBrush().size);
    } else if (const auto delegate = drawingToolDelegate()) {
        delegate->dismissBrushSizeBezel();
    }
}

// Rounds to the nearest whole pixel and adds "s" from 2 upward. For example, 12.6 becomes "Brush
// Size: 13 pixels." and 1 becomes "Brush Size: 1 pixel."
NSAttributedString DrawingToolResponder::brushSizeText(float size) {
    // Sizes are clamped before use, so the conversion always sees 1...1000.
    const auto n = checked::toInteger<int64_t>(std::round(double(size)));
    const CGFloat points = 18;
    NSAttributedString text;
    text.append("Brush Size: ", NSFont::systemFont(points));
    text.append(std::to_string(n),
                NSFont::monospacedDigitSystemFont(points, NSFontWeight::regular));
    text.append(std::string(" pixel") + (n >= 2 ? "s" : "") + ".", NSFont::systemFont(points));
    return text;
}

void DrawingToolResponder::showBrushSizeBezel(float size) {
    if (const auto delegate = drawingToolDelegate()) {
        delegate->showBrushSizeBezel(brushSizeText(size));
    }
}

// Null when there is no delegate, no drawing controller or no canvas.
std::shared_ptr<LayeredCanvas> DrawingToolResponder::canvas() const {
    const auto delegate = drawingToolDelegate();
    const auto controller = delegate != nullptr ? delegate->drawingController() : nullptr;
    return controller != nullptr ? controller->canvas() : nullptr;
}

std::shared_ptr<Layer> DrawingToolResponder::activeLayer() const {
    const auto shown = canvas();
    return shown != nullptr ? shown->activeLayer() : nullptr;
}

// Converts view points to drawable pixels with a separate ratio for each axis, using 1 for a
// zero-sized bound. For example, an 800-point-wide view with a 1600-pixel drawable maps x = 100 to
// 200. The transform is read at the same moment so that both halves match.
std::optional<DrawingToolResponder::DrawablePoint>
DrawingToolResponder::drawablePoint(CGPoint viewPoint) const {
    const auto delegate = drawingToolDelegate();
    if (delegate == nullptr) {
        return std::nullopt;
    }
    const auto view = delegate->canvasView();
    const auto model = delegate->displayViewModel();
    if (view == nullptr || model == nullptr) {
        return std::nullopt;
    }
    const CGSize bounds = view->boundsSize(), drawable = view->drawableSize();
    const CGPoint pixels{viewPoint.x * (bounds.width > 0 ? drawable.width / bounds.width : 1),
                         viewPoint.y * (bounds.height > 0 ? drawable.height / bounds.height : 1)};
    return DrawablePoint{pixels, model->transform()};
}

std::optional<CGPoint> DrawingToolResponder::canvasPoint(CGPoint viewPoint) const {
    const auto point = drawablePoint(viewPoint);
    if (!point) {
        return std::nullopt;
    }
    // The inverse display transform takes drawable pixels back into canvas coordinates, undoing
    // zoom, rotation and pan together.
    return point->transform.inverted().apply(point->pixels);
}

std::optional<float> DrawingToolResponder::horizontalCanvasX(CGPoint viewPoint) const {
    const auto point = drawablePoint(viewPoint);
    if (!point) {
        return std::nullopt;
    }
    const CGFloat zoom = scaling(point->transform).dx;
    // Dividing by the scale alone drops rotation and pan. For example, at zoom 2 a drawable x of
    // 400 gives 200. A zero zoom leaves x as it is.
    return float(zoom > 0 ? point->pixels.x / zoom : point->pixels.x);
}

// A stylus is always allowed; any other device is allowed only when the preference permits drawing
// with the mouse.
bool DrawingToolResponder::isAllowed(const NSEvent&, PointingDevice device) const {
    return device == PointingDevice::stylus || preferences_.allowDrawingWithMouse();
}

void DrawingToolResponder::mouseDown(const NSEvent& event, CGPoint point) {
    // The press's own keys: a release of them elsewhere cannot leave editing on.
    setEditingBrushSize(holdsSizeEditingKeys(event));
    if (strokeOpen_) {
        // The last release never came.
        closeStroke();
    }
    // Each press decides afresh; the checks below either return with press_ still none or set it
    // to editing, refused or drawing.
    press_ = Press::none;
    // Size editing takes precedence over drawing and works whatever kind of layer is active.
    if (editingBrushSize_) {
        press_ = Press::editing;
        beginBrushSizeEditing(point);
        return;
    }
    const auto layer = activeLayer();
    // A group layer, or a canvas with no active layer, brings up the notification. Any other
    // non-raster layer, or no canvas at all, returns silently, with press_ left at none so the
    // drag and release do nothing.
    if (std::dynamic_pointer_cast<RasterLayer>(layer) == nullptr) {
        // A canvas with no layer to draw in says so rather than drop the press.
        const bool refused = layer != nullptr
                                 ? std::dynamic_pointer_cast<GroupLayer>(layer) != nullptr
                                 : canvas() != nullptr;
        if (const auto delegate = drawingToolDelegate(); refused && delegate != nullptr) {
            delegate->showDontDrawInGroupLayerNotification(groupLayerText);
        }
        return;
    }
    const PointingDevice device = devices_->pointingDevice(event);
    if (!isAllowed(event, device)) {
        // The refusal lasts until release, so each drag over a raster layer logs the event and
        // asks for the warning again.
        press_ = Press::refused;
        refuse(event, point, device);
        return;
    }
    if (device == PointingDevice::stylus) {
        const bool eraserEnd = event.pointingDeviceType() == NSPointingDeviceType::eraser;
        // The setting is written only when the stylus end differs from it, so an unchanged end
        // sends no setting update.
        if (eraserEnd != settings_.usingStylusEraser()) {
            settings_.setUsingStylusEraser(eraserEnd);
        }
    }
    press_ = Press::drawing;
    strokeOpen_ = true;
    // Switched off so every drag sample reaches the stroke; closeStroke switches it back on.
    NSEvent::setMouseCoalescingEnabled(false);
    draw(event, point);
}

void DrawingToolResponder::mouseDragged(const NSEvent& event, CGPoint point) {
    switch (press_) {
    case Press::editing:
        continueBrushSizeEditing(point);
        break;
    case Press::drawing:
        // The active layer can change during a drag; samples stop while it is not a raster layer
        // and resume if it becomes one again.
        if (std::dynamic_pointer_cast<RasterLayer>(activeLayer()) != nullptr) {
            draw(event, point);
        }
        break;
    case Press::refused:
        if (std::dynamic_pointer_cast<RasterLayer>(activeLayer()) != nullptr) {
            refuse(event, point, devices_->pointingDevice(event));
        }
        break;
    case Press::none:
        break;
    }
}

void DrawingToolResponder::mouseUp(const NSEvent& event, CGPoint point) {
    // The preview is closed on every release, whatever the press was.
    const auto delegate = drawingToolDelegate();
    if (delegate != nullptr) {
        delegate->closeCursorPreview();
    }
    const Press press = press_;
    press_ = Press::none;
    if (press == Press::drawing) {
        // However the release is classified: else the stroke's undo lock and
        // live frames would be held for good.
        closeStroke();
        return;
    }
    if (press == Press::refused &&
        std::dynamic_pointer_cast<RasterLayer>(activeLayer()) != nullptr) {
        // Coordinates that cannot be converted are logged as 0x0.
        const CGPoint p = canvasPoint(point).value_or(CGPoint{});
        logDeviceInput().log("Ignoring pointer release event coming from %{public}@ at %dx%d.",
                             deviceName(devices_->pointingDevice(event)), logCoordinate(p.x),
                             logCoordinate(p.y));
    }
}

void DrawingToolResponder::draw(const NSEvent& event, CGPoint point) {
    const auto delegate = drawingToolDelegate();
    const auto controller = delegate != nullptr ? delegate->drawingController() : nullptr;
    const auto p = canvasPoint(point);
    if (controller == nullptr || !p) {
        return;
    }
    // The renderer is held weakly, so a pending sample callback never keeps it alive. It is
    // redrawn only when the sample was accepted.
    std::weak_ptr<Renderer> renderer = controller->renderer();
    controller->strokesViewModel()->enqueuePointEvent(*p, event.pressure(), [renderer](bool ok) {
        if (const auto r = renderer.lock(); ok && r != nullptr) {
            r->needsDisplay();
        }
    });
}

void DrawingToolResponder::refuse(const NSEvent&, CGPoint point, PointingDevice device) {
    // Each refused sample both logs and requests the warning; whether the warning actually appears
    // is the delegate's decision.
    const CGPoint p = canvasPoint(point).value_or(CGPoint{});
    logDeviceInput().log("Ignoring pointer event at %dx%d coming from %{public}@",
                         logCoordinate(p.x), logCoordinate(p.y), deviceName(device));
    if (const auto delegate = drawingToolDelegate()) {
        delegate->showDrawWithMouseWarningIfNotDisabled();
    }
}

void DrawingToolResponder::closeStroke() {
    // Cleared first and coalescing restored last, so both happen even without a controller to
    // close the stroke in.
    strokeOpen_ = false;
    const auto delegate = drawingToolDelegate();
    const auto controller = delegate != nullptr ? delegate->drawingController() : nullptr;
    if (controller != nullptr) {
        std::weak_ptr<Renderer> renderer = controller->renderer();
        controller->strokesViewModel()->closeStroke([renderer] {
            if (const auto r = renderer.lock()) {
                r->needsDisplay();
            }
        });
    }
    NSEvent::setMouseCoalescingEnabled(true);
}

// The reference is set half the brush size left of the press, so that the size computed later
// equals twice the distance from it. At the press point itself that gives the current size back.
// If the position cannot be converted, the reference from an earlier edit stays.
void DrawingToolResponder::beginBrushSizeEditing(CGPoint point) {
    const auto x = horizontalCanvasX(point);
    if (!x) {
        return;
    }
    brushSizeEditingRefX_ = *x - 0.5f * settings_.liveBrush().size;
    if (const auto delegate = drawingToolDelegate()) {
        delegate->setCursorPreviewCursor(brushCursor_);
        delegate->showCursorPreview();
    }
}

void DrawingToolResponder::continueBrushSizeEditing(CGPoint point) {
    const auto x = horizontalCanvasX(point);
    if (!x) {
        return;
    }
    // For example, size 40 pressed at x = 300 gives a reference of 280. Dragging to 310 gives 60,
    // and dragging to 285 gives 10, each clamped to the brush's limits.
    const float size =
        clamped((*x - brushSizeEditingRefX_) * 2, Brush::minimumSize, Brush::maximumSize);
    // An unchanged size neither redraws the bezel nor touches the settings. The bezel text is
    // updated before the live brush is changed.
    if (size != settings_.liveBrush().size) {
        showBrushSizeBezel(size);
        settings_.modifyLiveBrush([size](Brush& brush) { brush.size = size; });
    }
}

} // namespace velmora
