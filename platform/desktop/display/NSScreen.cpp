// How screens are listed and found, and how points and rectangles flip between y up and down.
#include "desktop/display/NSScreen.hpp"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <cmath>

namespace velmora {

namespace {

// The primary screen's bottom edge and left edge in Qt's global coordinates.
QPointF primaryBottomLeft() {
    // The origin of screen coordinates: x at the primary screen's left edge, y at its bottom edge
    // in Qt's y-down space. It is (0, 0) when there is no primary screen.
    QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary) {
        return {0, 0};
    }
    const QRect geometry = primary->geometry();
    return {double(geometry.x()), double(geometry.y() + geometry.height())};
}

} // namespace

std::vector<std::shared_ptr<NSScreen>> NSScreen::screens() {
    std::vector<std::shared_ptr<NSScreen>> result;
    QScreen* primary = QGuiApplication::primaryScreen();
    if (primary) {
        // The primary is listed first, then every other screen in Qt's order.
        result.push_back(std::make_shared<NSScreen>(primary));
    }
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen != primary) {
            result.push_back(std::make_shared<NSScreen>(screen));
        }
    }
    return result;
}

std::shared_ptr<NSScreen> NSScreen::mainScreen() {
    // The focused window's screen stands in for the key window's.
    if (QWindow* focus = QGuiApplication::focusWindow(); focus && focus->screen()) {
        return std::make_shared<NSScreen>(focus->screen());
    }
    QScreen* primary = QGuiApplication::primaryScreen();
    return primary ? std::make_shared<NSScreen>(primary) : nullptr;
}

std::shared_ptr<NSScreen> NSScreen::screenOf(const QWidget& widget) {
    const QRect frame = widget.frameGeometry();
    QScreen* best = nullptr;
    // The screen with the largest overlap with the window frame wins, and a tie keeps the earlier
    // listed screen. A frame on no screen falls back to the widget's screen, then the primary.
    long long bestArea = 0;
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect common = screen->geometry().intersected(frame);
        // The product is 64-bit so a large overlap cannot overflow int.
        const long long area = common.isEmpty() ? 0 : 1LL * common.width() * common.height();
        if (area > bestArea) {
            best = screen;
            bestArea = area;
        }
    }
    if (!best) {
        best = widget.screen() ? widget.screen() : QGuiApplication::primaryScreen();
    }
    return best ? std::make_shared<NSScreen>(best) : nullptr;
}

CGRect NSScreen::frame() const {
    return screen_ ? rectFromQt(screen_->geometry()) : CGRect{};
}

CGRect NSScreen::visibleFrame() const {
    return screen_ ? rectFromQt(screen_->availableGeometry()) : CGRect{};
}

double NSScreen::backingScaleFactor() const {
    return screen_ ? screen_->devicePixelRatio() : 1;
}

std::uint32_t NSScreen::screenNumber() const {
    const QList<QScreen*> all = QGuiApplication::screens();
    const qsizetype index = all.indexOf(screen_.data());
    // Numbers start at 1 in Qt's current list; a screen not listed, or already gone, answers 0.
    return index < 0 ? 0 : std::uint32_t(index + 1);
}

std::string NSScreen::name() const {
    return screen_ ? screen_->name().toStdString() : "";
}

std::string NSScreen::model() const {
    return screen_ ? screen_->model().toStdString() : "";
}

CGPoint NSScreen::pointFromQt(QPointF global) {
    const QPointF origin = primaryBottomLeft();
    // Example: a primary at (0, 0, 1920×1080) puts the origin at (0, 1080), so Qt's (100, 80)
    // becomes (100, 1000).
    return {global.x() - origin.x(), origin.y() - global.y()};
}

QPointF NSScreen::qtPoint(CGPoint point) {
    const QPointF origin = primaryBottomLeft();
    return {point.x + origin.x(), origin.y() - point.y};
}

CGRect NSScreen::rectFromQt(const QRect& global) {
    const QPointF origin = primaryBottomLeft();
    // Qt's top plus height is the bottom edge, which becomes the y origin. With that primary, Qt's
    // (0, 0, 1920×1080) gives (0, 0, 1920, 1080).
    return {{global.x() - origin.x(), origin.y() - (global.y() + global.height())},
            {double(global.width()), double(global.height())}};
}

QRect NSScreen::qtRect(const CGRect& rect) {
    const QPointF origin = primaryBottomLeft();
    // The rectangle's top (maxY) gives Qt's y. Each value is rounded to a whole pixel, so
    // fractional points do not survive a round trip.
    const double top = origin.y() - rect.maxY();
    return QRect(int(std::lround(rect.minX() + origin.x())), int(std::lround(top)),
                 int(std::lround(rect.width())), int(std::lround(rect.height())));
}

CGPoint viewPointFromQt(const QWidget& view, QPointF local) {
    // The same flip inside the widget, using its current height; e.g. height 200 turns Qt's y 30
    // into 170.
    return {local.x(), view.height() - local.y()};
}

QPointF qtPointFromView(const QWidget& view, CGPoint point) {
    return {point.x, view.height() - point.y};
}

} // namespace velmora
