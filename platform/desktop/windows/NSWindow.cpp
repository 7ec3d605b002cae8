// A window: its making, content, title, closing, level and flags, sheets and
// its place in the responder chain.
#include "desktop/windows/NSWindow.hpp"

#include "desktop/menus/NSMenuItem.hpp"
#include "desktop/windows/ApplicationActivity.hpp"
#include "desktop/windows/NSTitlebarAccessoryViewController.hpp"
#include "desktop/windows/NSViewController.hpp"
#include "desktop/windows/NSWindowController.hpp"
#include "desktop/windows/NSWindowWidget.hpp"
#include "desktop/windows/WindowFrame.hpp"
#include "desktop/windows/WindowRegistry.hpp"
#include "desktop/windows/WindowStacking.hpp"
#include "foundation/DispatchQueue.hpp"
#include "foundation/FatalError.hpp"

#include <QApplication>
#include <QStatusBar>
#include <QWindow>
#include <algorithm>
#include <utility>

namespace velmora {

NSWindow::NSWindow(CGRect contentRect, NSWindowStyleMask style)
    : NSWindow(Kind::standard, contentRect, style) {}

// Constructs the Qt window with a back reference to this object and gives it an empty central
// widget, so `contentView` is never null. Flags are set before the frame is placed, and the frame
// is placed before any signal is connected.
NSWindow::NSWindow(Kind kind, CGRect contentRect, NSWindowStyleMask style)
    : kind_(kind), style_(style), widget_(new NSWindowWidget(*this)) {
    widget_->setCentralWidget(new QWidget);
    updateWindowFlags();
    const QMargins expected = expectedDecorations();
    // Frames include decorations, so the content rect, converted to Qt's y-down coordinates, is
    // grown by the guessed margins. With margins of 1, 30, 1 and 1 (left, top, right, bottom), a
    // 480×360 content rect becomes a 482×391 frame whose top edge is 30 points above the content.
    WindowFrame::setFrame(*widget_, NSScreen::qtRect(contentRect).marginsAdded(expected), expected);
    // Saves the frame when a move or resize settles. The connection's context is the widget, so
    // deleting the widget in the destructor also cuts these lambdas that capture `this`.
    QObject::connect(&widget_->frameSaveTimer, &QTimer::timeout, widget_, [this] {
        if (!autosaveName_.empty()) {
            saveFrameUsingName(autosaveName_);
        }
    });
    // Saves the frame at quit too, since a window still open then is never closed through `close`.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, widget_, [this] {
        if (!autosaveName_.empty()) {
            saveFrameUsingName(autosaveName_);
        }
    });
    // Added in creation order, which is the order `windows()` reports; the destructor erases it.
    WindowRegistry::shared().all.push_back(this);
    setAction("performMiniaturize:", [this](NSObject* sender) { miniaturize(sender); });
    setAction("makeKeyAndOrderFront:", [this](NSObject* sender) { makeKeyAndOrderFront(sender); });
    // Forwards each change of the application's active state; the connection dies with the widget.
    QObject::connect(&ApplicationActivity::shared(), &ApplicationActivity::activeChanged, widget_,
                     [this](bool active) { applicationActivityChanged(active); });
    // The result is discarded, so the call only ensures the shared stacking object exists once any
    // window does.
    WindowStacking::shared();
}

// Leaves the front-to-back order and the window list, and frees its autosave name so another
// window can claim it.
NSWindow::~NSWindow() {
    WindowRegistry::shared().removeFromOrder(this);
    std::erase(WindowRegistry::shared().all, this);
    if (!autosaveName_.empty()) {
        WindowRegistry::shared().autosaveNames.erase(autosaveName_);
    }
    // The QPointer is null if Qt already destroyed the widget; there is then nothing to unparent
    // or delete.
    if (!widget_) {
        return;
    }
    widget_->detach();
    // Views of controllers that may outlive the window stay theirs.
    if (attachedSheet_ && attachedSheet_->widget_) {
        // `beginSheet` made the sheet's widget a child of this one, so it is reparented out,
        // keeping its flags, before this widget is deleted.
        attachedSheet_->widget_->setParent(nullptr, attachedSheet_->widget_->windowFlags());
    }
    if (contentController_ && contentController_->view_) {
        // Taken out of the main window first so the QMainWindow no longer holds it when it is
        // unparented.
        widget_->takeCentralWidget();
        contentController_->view_->setParent(nullptr);
    }
    for (const auto& accessory : accessories_) {
        if (accessory->view_) {
            accessory->view_->setParent(nullptr);
        }
    }
    // Deletes the Qt window along with any children still parented to it, such as a content view
    // no controller owns.
    delete widget_.data();
}

QMainWindow* NSWindow::widget() const {
    return widget_;
}

std::shared_ptr<NSWindow> NSWindow::windowOf(const QWidget* widget) {
    if (!widget) {
        return nullptr;
    }
    // `window()` gives the top-level widget; anything other than an NSWindowWidget, or one with no
    // owner, yields null.
    auto* top = dynamic_cast<NSWindowWidget*>(widget->window());
    return top && top->owner() ? top->owner()->sharedAs<NSWindow>() : nullptr;
}

std::string NSWindow::title() const {
    return title_;
}

void NSWindow::setTitle(std::string_view title) {
    title_ = title;
    if (widget_) {
        // `title_` keeps the bare title and only the shown text gets the suffix: "Notes", once
        // edited, shows as "Notes — Edited".
        const std::string shown = documentEdited_ ? title_ + " — Edited" : title_;
        widget_->setWindowTitle(QString::fromStdString(shown));
    }
}

void NSWindow::setDocumentEdited(bool edited) {
    if (edited != documentEdited_) {
        documentEdited_ = edited;
        // Reapplies the title so the suffix follows the flag. A copy is passed so the string_view
        // does not point into the string being assigned.
        setTitle(std::string(title_));
    }
}

QWidget* NSWindow::contentView() const {
    return widget_ ? widget_->centralWidget() : nullptr;
}

void NSWindow::setContentView(QWidget* view) {
    if (!widget_ || widget_->centralWidget() == view) {
        return;
    }
    QWidget* old = widget_->takeCentralWidget();
    if (old) {
        // A view that belongs to a controller is only hidden and unparented, so its controller
        // keeps it. Any other widget belongs to the window and is deleted.
        if (NSViewController::controllerForView(old)) {
            old->hide();
            old->setParent(nullptr);
        } else {
            delete old;
        }
    }
    // A null view is replaced by a fresh empty widget, keeping the central widget non-null.
    widget_->setCentralWidget(view ? view : new QWidget);
}

void NSWindow::setContentViewController(std::shared_ptr<NSViewController> controller) {
    if (controller == contentController_) {
        return;
    }
    std::shared_ptr<NSViewController> old = contentController_;
    const bool visible = isVisible();
    // Order matters on a visible window: the old controller hears will-disappear before its view
    // is swapped out and did-disappear after. The new one hears both appear calls only once its
    // view is in place.
    if (old && visible) {
        old->propagateAppearance(false, true);
    }
    // This may load the view (`loadView`, embed segues, `viewDidLoad`) before the controller
    // becomes the content controller.
    QWidget* view = controller ? controller->view() : nullptr;
    contentController_ = controller;
    setContentView(view);
    if (old && visible) {
        old->propagateAppearance(false, false);
    }
    if (controller && visible) {
        controller->propagateAppearance(true, true);
        controller->propagateAppearance(true, false);
    }
}

void NSWindow::setWindowController(std::weak_ptr<NSWindowController> controller) {
    controller_ = std::move(controller);
}

void NSWindow::qtCloseRequested() {
    // Closing may let go of the last owner, whose Qt window is still inside
    // its close event: it goes once the event is over.
    DispatchQueue::main().async([self = sharedAs<NSWindow>()] {});
    performClose(nullptr);
}

void NSWindow::performClose(NSObject*) {
    // A delegate veto ends it at once. A controller handler answers later, possibly after the
    // window is gone; the weak capture then does nothing, as does an answer of false.
    if (std::shared_ptr<NSWindowDelegate> d = delegate(); d && !d->windowShouldClose(*this)) {
        return;
    }
    std::shared_ptr<NSWindowController> controller = windowController();
    if (controller && controller->shouldCloseHandler) {
        std::weak_ptr<NSWindow> weakSelf = weakAs<NSWindow>();
        controller->shouldCloseHandler(*controller, [weakSelf](bool shouldClose) {
            if (std::shared_ptr<NSWindow> self = weakSelf.lock(); self && shouldClose) {
                self->close();
            }
        });
        return;
    }
    close();
}

void NSWindow::close() {
    // Held so the window outlives handlers that drop its last other owner.
    std::shared_ptr<NSWindow> self = sharedAs<NSWindow>();
    if (std::shared_ptr<NSWindowDelegate> d = delegate()) {
        d->windowWillClose(*this);
    }
    post(willCloseNotification);
    if (std::shared_ptr<NSWindowController> controller = windowController();
        controller && controller->willCloseHandler) {
        controller->willCloseHandler(*controller);
    }
    if (!autosaveName_.empty()) {
        saveFrameUsingName(autosaveName_);
    }
    // A sheet of this window is aborted first. If this window is itself a sheet, its parent ends
    // it with abort, which clears the parent's link and runs the completion handler before this
    // window orders out.
    if (attachedSheet_) {
        endSheet(attachedSheet_, NSModalResponseAbort);
    }
    if (std::shared_ptr<NSWindow> parent = sheetParent(); parent && self) {
        parent->endSheet(self, NSModalResponseAbort);
    }
    orderOut();
}

void NSWindow::setLevel(NSWindowLevel level) {
    level_ = level;
    updateWindowFlags();
}

void NSWindow::setAlphaValue(double alpha) {
    // Out-of-range values are pinned: 1.4 becomes 1.0 and -0.2 becomes 0.
    alpha_ = std::clamp(alpha, 0.0, 1.0);
    if (widget_) {
        widget_->setWindowOpacity(alpha_);
    }
}

void NSWindow::setOpaque(bool opaque) {
    opaque_ = opaque;
    if (widget_) {
        widget_->setAttribute(Qt::WA_TranslucentBackground, !opaque);
        // A clear background needs both the translucent attribute and automatic fill turned off.
        widget_->setAutoFillBackground(opaque);
    }
}

void NSWindow::setHasShadow(bool hasShadow) {
    hasShadow_ = hasShadow;
    updateWindowFlags();
}

void NSWindow::setIgnoresMouseEvents(bool ignores) {
    ignoresMouse_ = ignores;
    updateWindowFlags();
}

void NSWindow::setKind(Kind kind) {
    kind_ = kind;
    updateWindowFlags();
}

void NSWindow::updateWindowFlags() {
    if (!widget_) {
        return;
    }
    // The flags are rebuilt from scratch on each call from kind, style, level, shadow, mouse and
    // focus, so every setter can simply call this.
    Qt::WindowFlags flags;
    switch (kind_) {
    case Kind::standard:
        flags = Qt::Window;
        break;
    case Kind::panel:
        flags = Qt::Tool;
        break;
    case Kind::sheet:
        // Hangs from its window without a title bar, where the window manager
        // cannot move it; it waits for an answer, over the floating panels.
        flags = Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
        break;
    case Kind::popover:
        // Never Qt::Popup: it grabs the pointer and steals the release of a drag.
        flags = Qt::ToolTip | Qt::FramelessWindowHint;
        break;
    }
    // Only an exactly borderless mask (value 0) adds the frameless hint; a titled mask never does.
    if (style_ == NSWindowStyleMask::borderless) {
        flags |= Qt::FramelessWindowHint;
    }
    // Levels 3 and 8 stay on top, while level 0 does not. Popovers are excluded because they
    // already float as tooltips.
    if (level_ >= NSFloatingWindowLevel && kind_ != Kind::popover) {
        flags |= Qt::WindowStaysOnTopHint;
    }
    if (!hasShadow_) {
        flags |= Qt::NoDropShadowWindowHint;
    }
    if (ignoresMouse_) {
        flags |= Qt::WindowTransparentForInput;
    }
    // Panels refusing focus until needed depend on this being called again when `acceptsFocusNow`
    // changes.
    if (kind_ == Kind::popover || !acceptsFocusNow()) {
        flags |= Qt::WindowDoesNotAcceptFocus;
    }
    if (flags == widget_->windowFlags()) {
        return;
    }
    if (widget_->windowHandle()) {
        // Changing the widget's flags would hide it, and would put a hidden
        // one's content where its frame was: the platform window takes them.
        widget_->windowHandle()->setFlags(flags);
        // Records the flags on the widget without recreating it, so the comparison above sees them
        // next time.
        widget_->overrideWindowFlags(flags);
    } else {
        widget_->setWindowFlags(flags);
    }
}

std::shared_ptr<UndoManager> NSWindow::undoManager() {
    if (std::shared_ptr<NSWindowDelegate> d = delegate()) {
        // An engaged answer wins even if it holds null; only an empty optional falls through to
        // the document.
        if (std::optional<std::shared_ptr<UndoManager>> answer =
                d->windowWillReturnUndoManager(*this)) {
            return *answer;
        }
    }
    if (std::shared_ptr<NSWindowController> controller = windowController()) {
        if (std::shared_ptr<NSResponder> document = controller->documentResponder()) {
            return document->undoManager();
        }
    }
    return nullptr;
}

std::shared_ptr<NSResponder> NSWindow::nextResponder() const {
    if (std::shared_ptr<NSResponder> next = NSResponder::nextResponder()) {
        return next;
    }
    return windowController();
}

bool NSWindow::validateMenuItem(const NSMenuItem& item) {
    // Enabled only for a visible, not yet minimised window whose style includes miniaturizable.
    if (item.action() == "performMiniaturize:") {
        return contains(style_, NSWindowStyleMask::miniaturizable) && isVisible() &&
               !isMiniaturized();
    }
    return NSResponder::validateMenuItem(item);
}

std::shared_ptr<NSResponder> NSWindow::firstResponder() {
    if (std::shared_ptr<NSResponder> chosen = firstResponder_.lock()) {
        return chosen;
    }
    // The window's own focus widget: it keeps it while a panel is key.
    QWidget* focus = widget_ ? widget_->focusWidget() : nullptr;
    // The focus widget must belong to this top-level window, not to a sheet or other child window.
    // The result is never null: it falls back to the window itself.
    if (focus && focus->window() == widget_) {
        if (std::shared_ptr<NSViewController> around = NSViewController::controllerAround(focus)) {
            return around;
        }
    }
    return sharedAs<NSResponder>();
}

bool NSWindow::makeFirstResponder(std::shared_ptr<NSResponder> responder) {
    std::shared_ptr<NSResponder> current = firstResponder_.lock();
    // Asking for the current one succeeds without any calls. A refusal to resign leaves everything
    // unchanged. Once cleared, a responder that refuses leaves no explicit first responder and
    // returns false. Null just clears it.
    if (current == responder) {
        return true;
    }
    if (current && !current->resignFirstResponder()) {
        return false;
    }
    firstResponder_.reset();
    if (responder && !(responder->acceptsFirstResponder() && responder->becomeFirstResponder())) {
        return false;
    }
    firstResponder_ = responder;
    return true;
}

void NSWindow::beginSheet(std::shared_ptr<NSWindow> sheet,
                          std::function<void(NSModalResponse)> completionHandler) {
    // Null, widgetless or self sheets are ignored silently, while a second sheet stops the
    // program.
    if (!sheet || !sheet->widget_ || !widget_ || sheet.get() == this) {
        return;
    }
    if (attachedSheet_) {
        fatalError("A window shows one sheet at a time");
    }
    // The sheet leaves the screen first, is linked both ways and turned into a sheet kind. It is
    // reparented as a dialog child so its flags can be recomputed, made window-modal, placed over
    // this window, then shown as key.
    sheet->orderOut();
    sheet->sheetParent_ = weakAs<NSWindow>();
    sheet->sheetHandler_ = std::move(completionHandler);
    attachedSheet_ = sheet;
    sheet->kind_ = Kind::sheet;
    sheet->widget_->setParent(widget_, Qt::Dialog);
    sheet->updateWindowFlags();
    sheet->widget_->setWindowModality(Qt::WindowModal);
    placeAttachedSheet();
    sheet->makeKeyAndOrderFront();
}

void NSWindow::endSheet(std::shared_ptr<NSWindow> sheet, NSModalResponse returnCode) {
    // Only the attached sheet can be ended; any other window is ignored.
    if (!sheet || attachedSheet_ != sheet) {
        return;
    }
    attachedSheet_.reset();
    // The handler is taken out and runs last, after the sheet left the screen and both links are
    // cleared. It may therefore begin another sheet.
    std::function<void(NSModalResponse)> handler = std::move(sheet->sheetHandler_);
    sheet->sheetHandler_ = nullptr;
    sheet->orderOut();
    sheet->sheetParent_.reset();
    if (sheet->widget_) {
        sheet->widget_->setParent(nullptr, sheet->widget_->windowFlags());
    }
    if (handler) {
        handler(returnCode);
    }
}

void NSWindow::addTitlebarAccessoryViewController(
    std::shared_ptr<NSTitlebarAccessoryViewController> controller) {
    if (!controller || !widget_) {
        return;
    }
    // Right and trailing accessories become permanent status-bar widgets, which Qt keeps at the
    // right end. On a visible window the new accessory hears both appear calls at once.
    accessories_.push_back(controller);
    QWidget* view = controller->view();
    const NSLayoutAttribute side = controller->layoutAttribute;
    if (side == NSLayoutAttribute::right || side == NSLayoutAttribute::trailing) {
        widget_->statusBar()->addPermanentWidget(view);
    } else {
        widget_->statusBar()->addWidget(view);
    }
    if (isVisible()) {
        controller->propagateAppearance(true, true);
        controller->propagateAppearance(true, false);
    }
}

void NSWindow::notifyAppearance(bool appear, bool will) {
    // The local reference and the copied vector keep iteration valid if a callback replaces the
    // content or adds an accessory.
    std::shared_ptr<NSViewController> content = contentController_;
    if (content) {
        content->propagateAppearance(appear, will);
    }
    for (const auto& accessory : std::vector(accessories_)) {
        accessory->propagateAppearance(appear, will);
    }
}

void NSWindow::noteVersionBrowser(std::string_view name) {
    using Call = void (NSWindowDelegate::*)(NSWindow&);
    // Each of the four names maps to its delegate method and the browser state afterwards. Only
    // did-exit clears the state, so it reads true from will-enter through will-exit.
    const struct {
        std::string_view name;
        Call call;
        bool inBrowser;
    } steps[] = {
        {willEnterVersionBrowserNotification, &NSWindowDelegate::windowWillEnterVersionBrowser,
         true},
        {didEnterVersionBrowserNotification, &NSWindowDelegate::windowDidEnterVersionBrowser, true},
        {willExitVersionBrowserNotification, &NSWindowDelegate::windowWillExitVersionBrowser, true},
        {didExitVersionBrowserNotification, &NSWindowDelegate::windowDidExitVersionBrowser, false},
    };
    // Finds the entry by name; an unknown name stops the program.
    const auto step = std::ranges::find(steps, name, [](const auto& s) { return s.name; });
    if (step == std::end(steps)) {
        fatalError("Not a versions browser notification: " + std::string(name));
    }
    // Keeps the window alive across the delegate and observer callbacks.
    const auto keep = sharedAs<NSWindow>();
    inVersionBrowser_ = step->inBrowser;
    if (std::shared_ptr<NSWindowDelegate> d = delegate()) {
        ((*d).*(step->call))(*this);
    }
    post(name);
}

} // namespace velmora
