// A window's frame, its screen, and the frames saved under a name.
#include "desktop/windows/NSWindow.hpp"
#include "desktop/windows/NSWindowWidget.hpp"
#include "desktop/windows/WindowFrame.hpp"
#include "desktop/windows/WindowRegistry.hpp"
#include "foundation/UserDefaults.hpp"

#include <cmath>
#include <sstream>

namespace velmora {

// Without a widget the frame is the empty rect. Before the native window exists the Qt rect
// already includes the expected decorations, then NSScreen::rectFromQt converts it.
CGRect NSWindow::frame() const {
    return widget_ ? NSScreen::rectFromQt(WindowFrame::frame(*widget_, expectedDecorations()))
                   : CGRect{};
}

// The second argument is ignored, and nothing happens without a widget.
void NSWindow::setFrame(CGRect frame, bool) {
    if (widget_) {
        WindowFrame::setFrame(*widget_, NSScreen::qtRect(frame), expectedDecorations());
    }
}

QMargins NSWindow::expectedDecorations() const {
    // Frameless windows have no decorations. Otherwise decorations restored from a saved frame
    // come first, then those last seen on a visible window of the same Qt type, else zero margins.
    if (!widget_ || widget_->windowFlags().testFlag(Qt::FramelessWindowHint)) {
        return {};
    }
    if (storedDecorations_) {
        return *storedDecorations_;
    }
    return WindowFrame::lastSeen(widget_->windowType());
}

void NSWindow::setFrameOrigin(CGPoint origin) {
    CGRect moved = frame();
    moved.origin = origin;
    setFrame(moved);
}

void NSWindow::setFrameTopLeftPoint(CGPoint point) {
    CGRect moved = frame();
    // The origin is the bottom-left corner: a top-left point (100, 800) with height 300 gives the
    // origin (100, 500).
    moved.origin = {point.x, point.y - moved.height()};
    setFrame(moved);
}

void NSWindow::setContentSize(CGSize size) {
    if (widget_) {
        // Sets the inner size without decorations, rounded to whole pixels: 400.5 × 299.4 becomes
        // 401 × 299.
        widget_->resize(int(std::lround(size.width)), int(std::lround(size.height)));
    }
}

void NSWindow::center() {
    std::shared_ptr<NSScreen> shown = screen();
    // A window with no screen is left where it is; otherwise it is centred in that screen's
    // visible frame.
    if (!shown) {
        return;
    }
    const CGRect area = shown->visibleFrame();
    CGRect centred = frame();
    centred.origin = {area.midX() - centred.width() / 2, area.midY() - centred.height() / 2};
    setFrame(centred);
}

std::shared_ptr<NSScreen> NSWindow::screen() const {
    return widget_ ? NSScreen::screenOf(*widget_) : nullptr;
}

std::string NSWindow::frameDefaultsKey(std::string_view name) {
    // The name follows a fixed prefix, so "Main" is stored under "NSWindow Frame Main".
    return "NSWindow Frame " + std::string(name);
}

bool NSWindow::setFrameAutosaveName(std::string_view name) {
    // Returns false and changes nothing when a different live window holds the name; a name held
    // by a window that is gone is taken over. An empty name releases the current one and restores
    // nothing.
    if (name == autosaveName_) {
        return true;
    }
    auto& names = WindowRegistry::shared().autosaveNames;
    if (!name.empty()) {
        if (auto found = names.find(name);
            found != names.end() && found->second.lock() && found->second.lock().get() != this) {
            return false;
        }
    }
    if (!autosaveName_.empty()) {
        names.erase(autosaveName_);
    }
    autosaveName_ = std::string(name);
    if (!autosaveName_.empty()) {
        // Registering and then restoring makes a window whose frame was saved under the name jump
        // to that frame at once.
        names.insert_or_assign(autosaveName_, weakAs<NSWindow>());
        setFrameUsingName(autosaveName_);
    }
    return true;
}

void NSWindow::saveFrameUsingName(std::string_view name) const {
    // Writes twelve whole numbers, each followed by a space: frame x, y, width and height, the
    // screen's visible frame, then the left, top, right and bottom decorations. A window with no
    // screen stores a zero area.
    if (name.empty() || !widget_) {
        return;
    }
    const CGRect f = frame();
    std::shared_ptr<NSScreen> shown = screen();
    const CGRect area = shown ? shown->visibleFrame() : CGRect{};
    // The decorations go with the frame: the next launch sizes the content
    // before the window manager has decorated it.
    const QMargins d = WindowFrame::decorations(*widget_, expectedDecorations());
    std::ostringstream text;
    for (double value : {f.origin.x, f.origin.y, f.width(), f.height(), area.origin.x,
                         area.origin.y, area.width(), area.height(), double(d.left()),
                         double(d.top()), double(d.right()), double(d.bottom())}) {
        text << std::lround(value) << ' ';
    }
    UserDefaults::standard().set(DefaultsValue(text.str()), frameDefaultsKey(name));
}

bool NSWindow::setFrameUsingName(std::string_view name) {
    std::optional<std::string> stored =
        UserDefaults::standard().stringForKey(frameDefaultsKey(name));
    // Only the first four numbers are required. A missing, unreadable or non-finite value, one
    // beyond a million, or a non-positive size returns false and leaves the frame and the stored
    // decorations untouched.
    if (!stored) {
        return false;
    }
    std::istringstream text(*stored);
    double values[4];
    for (double& value : values) {
        if (!(text >> value) || !std::isfinite(value) || std::fabs(value) > 1e6) {
            return false;
        }
    }
    CGRect restored{{values[0], values[1]}, {values[2], values[3]}};
    if (restored.size.width <= 0 || restored.size.height <= 0) {
        return false;
    }
    // The screen's area, then the decorations, which older entries lack.
    double extra[8];
    int count = 0;
    // Reads up to eight more numbers; the screen area in the first four is read only to reach the
    // decorations and is not used.
    while (count < 8 && text >> extra[count]) {
        ++count;
    }
    // Decorations are kept only if all four are present, non-negative and under half the smaller
    // side: for a 400 × 300 frame each must be below 150.
    const bool decorated =
        count == 8 && std::all_of(extra + 4, extra + 8, [&](double v) {
            return v >= 0 && v < std::min(restored.size.width, restored.size.height) / 2;
        });
    // Reset first, so an older entry without decorations falls back to those last seen for the
    // window type.
    storedDecorations_.reset();
    if (decorated) {
        storedDecorations_ = QMargins(int(extra[4]), int(extra[5]), int(extra[6]), int(extra[7]));
    }
    // A frame stored on a screen that has gone is brought onto the primary one.
    std::vector<std::shared_ptr<NSScreen>> all = NSScreen::screens();
    // Open-interval overlap test: a frame that only touches a screen's edge does not count as on
    // it.
    const bool onSomeScreen = std::any_of(all.begin(), all.end(), [&](const auto& s) {
        const CGRect area = s->frame();
        return restored.minX() < area.maxX() && area.minX() < restored.maxX() &&
               restored.minY() < area.maxY() && area.minY() < restored.maxY();
    });
    // Off every screen, the frame is shrunk to the first screen's visible area and put in its
    // top-left corner: 2000 × 900 on a 1440 × 870 area becomes 1440 × 870. With no screens at all
    // the stored frame is applied as it is.
    if (!onSomeScreen && !all.empty()) {
        const CGRect area = all.front()->visibleFrame();
        restored.size.width = std::min(restored.size.width, area.width());
        restored.size.height = std::min(restored.size.height, area.height());
        restored.origin = {area.minX(), area.maxY() - restored.size.height};
    }
    setFrame(restored);
    return true;
}

void NSWindow::frameChanged(bool moved) {
    if (widget_ && widget_->isVisible()) {
        // Learns the window manager's decorations for windows not shown yet.
        WindowFrame::decorations(*widget_, {});
    }
    if (std::shared_ptr<NSWindowDelegate> d = delegate()) {
        moved ? d->windowDidMove(*this) : d->windowDidResize(*this);
    }
    post(moved ? didMoveNotification : didResizeNotification);
    // Each move or resize restarts the single-shot timer, so the frame is saved once a burst of
    // events settles.
    if (!autosaveName_.empty() && widget_) {
        widget_->frameSaveTimer.start();
    }
    // A sheet follows its window, which may be maximised only after it was attached.
    if (attachedSheet_) {
        placeAttachedSheet();
    } else if (std::shared_ptr<NSWindow> parent = sheetParent(); parent && !moved) {
        parent->placeAttachedSheet();
    }
}

void NSWindow::placeAttachedSheet() {
    if (!attachedSheet_ || !attachedSheet_->widget_ || !widget_) {
        return;
    }
    // Hangs from the top of the content, below the menu bar, centred across the window.
    // The menu bar's own size hint: its laid-out height lags while the window is maximised.
    const QRect parentFrame = widget_->frameGeometry();
    const QWidget* menu = widget_->menuWidget();
    // The content's top in global coordinates, plus the menu bar's hinted height when the bar is
    // shown and has actions.
    const int top =
        widget_->geometry().y() +
        (menu && !menu->isHidden() && !menu->actions().isEmpty() ? menu->sizeHint().height() : 0);
    QWidget& sheet = *attachedSheet_->widget_;
    // Centred across the parent's outer frame: a 300-wide sheet on an 800-wide parent at x 100
    // goes to x 350.
    const QPoint corner(parentFrame.x() + (parentFrame.width() - sheet.frameGeometry().width()) / 2,
                        top);
    // A sheet already in place is not moved, so no needless Move event is raised.
    if (sheet.frameGeometry().topLeft() != corner) {
        sheet.move(corner);
    }
}

} // namespace velmora
