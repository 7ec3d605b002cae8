// How the cursor preview draws the cursor's image and hides and shows the system pointer.
#include "CursorPreview/CursorPreviewViewController.hpp"

#include "desktop/windows/NSWindow.hpp"
#include "foundation/FatalError.hpp"

#include <QBitmap>
#include <QPixmap>
#include <cmath>

namespace velmora {

// By default the proxies call the system's hide and unhide. Replacing them lets the hide/unhide
// balance be counted without touching the real pointer.
CursorPreviewViewController::CursorPreviewViewController()
    : cursorHideProxy([] { NSCursor::hide(); }), cursorUnhideProxy([] { NSCursor::unhide(); }) {}

CursorPreviewViewController::~CursorPreviewViewController() {
    // Destroyed while still shown, the controller gives back the pointer it hid. showPointer does
    // nothing if it hid none.
    showPointer();
}

void CursorPreviewViewController::loadView() {
    // The label is a child of the view, so Qt's parent chain owns both. imageView_ is a QPointer
    // and becomes null if the label is deleted.
    auto* view = new QWidget;
    view->setAttribute(Qt::WA_TranslucentBackground);
    imageView_ = new QLabel(view);
    imageView_->setAttribute(Qt::WA_TranslucentBackground);
    imageView_->move(0, 0);
    setView(view);
}

void CursorPreviewViewController::viewDidLoad() {
    if (!imageView_) {
        fatalError("The cursor preview has no image view");
    }
    // The label stays empty and sizeless until updateImage gives it a cursor's size.
    imageView_->setFixedSize(0, 0);
}

void CursorPreviewViewController::viewWillAppear() {
    // The flag keeps a second appearance from hiding the pointer twice, so one unhide always
    // balances the hide.
    if (!hidPointer_) {
        hidPointer_ = true;
        cursorHideProxy();
    }
}

void CursorPreviewViewController::viewWillDisappear() {
    showPointer();
}

void CursorPreviewViewController::showPointer() {
    // Only a pointer this controller hid is shown again, and the flag is cleared first, so a
    // repeated call does nothing.
    if (hidPointer_) {
        hidPointer_ = false;
        cursorUnhideProxy();
    }
}

void CursorPreviewViewController::updateImage() {
    loadViewIfNeeded();
    const qreal scale = view()->devicePixelRatioF();
    const QImage image = cursor ? cursor->image(scale) : QImage();
    QSize points(0, 0);
    QPixmap pixmap;
    if (!image.isNull()) {
        const CGSize size = cursor->imageSize();
        // Sizes are rounded to whole points: a width of 31.6 becomes 32.
        points = QSize(int(std::lround(size.width)), int(std::lround(size.height)));
        pixmap = QPixmap::fromImage(image);
        // The ratio is the image's pixel width over its width in points. A 64-pixel image for a
        // 32-point cursor gives 2.0 and is drawn 32 points wide; a zero point width falls back to
        // 1.0.
        pixmap.setDevicePixelRatio(points.width() > 0 ? qreal(image.width()) / points.width()
                                                      : 1.0);
    }
    imageView_->setPixmap(pixmap);
    imageView_->setFixedSize(points);
    view()->setFixedSize(points);
    const auto shown = window();
    if (!shown || !shown->widget()) {
        return;
    }
    QWidget* top = shown->widget();
    // Without an image the points are 0×0, but the top-level widget is kept at least 1×1.
    top->setFixedSize(points.expandedTo(QSize(1, 1)));
    // Without a compositing manager only the mask makes the window's clear parts clear.
    if (pixmap.isNull()) {
        top->clearMask();
    } else {
        // The pixmap is scaled to the size in points so its mask matches the widget's size, not
        // the image's pixel count.
        top->setMask(pixmap.scaled(points).mask());
    }
}

} // namespace velmora
