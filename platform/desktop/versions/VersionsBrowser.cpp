// How the versions browser lays out its windows, makes thumbnails and shows or restores a version.
#include "desktop/versions/VersionsBrowser.hpp"

#include "desktop/display/NSScreen.hpp"
#include "foundation/FatalError.hpp"

#include <QApplication>
#include <QDateTime>
#include <QHBoxLayout>
#include <QListWidget>
#include <QLocale>
#include <QMainWindow>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>

namespace velmora {

namespace {

// Whole milliseconds since the epoch, shown in the locale's short date and time format.
QString dateText(std::chrono::system_clock::time_point savedAt) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(savedAt.time_since_epoch()).count();
    return QLocale().toString(QDateTime::fromMSecsSinceEpoch(ms), QLocale::ShortFormat);
}

// A transparent square of thumbnailSide, so every row keeps the same icon space until its
// thumbnail arrives.
QPixmap blankThumbnail() {
    QPixmap blank(VersionsBrowser::thumbnailSide, VersionsBrowser::thumbnailSide);
    blank.fill(Qt::transparent);
    return blank;
}

// Drops the zoom a window manager may hold, so the frame given is the frame shown.
void setNormalFrame(NSWindow& window, CGRect frame) {
    if (QMainWindow* widget = window.widget()) {
        widget->setWindowState(widget->windowState() & ~Qt::WindowMaximized);
    }
    window.setFrame(frame);
}

} // namespace

// A column of a fifth of the visible width, held between 200 and 320, sits at the right edge; the
// rest is split into two equal halves from the left. For a width of 1440: a column of 288 at x +
// 1152 and halves of 576 at x and x + 576. Below 200 the column still takes 200 and both halves
// get width 0.
VersionsBrowser::Layout VersionsBrowser::layout(CGRect visibleFrame) {
    const CGFloat width = std::clamp(visibleFrame.size.width * 0.2, CGFloat(200), CGFloat(320));
    const CGFloat rest = std::max(visibleFrame.size.width - width, CGFloat(0));
    const CGFloat x = visibleFrame.origin.x, y = visibleFrame.origin.y;
    const CGFloat h = visibleFrame.size.height;
    return {
        {{x, y}, {rest / 2, h}}, {{x + rest / 2, y}, {rest / 2, h}}, {{x + rest, y}, {width, h}}};
}

VersionsBrowser::VersionsBrowser(std::shared_ptr<NSWindow> documentWindow,
                                 std::vector<DocumentVersion> versions, ThumbnailMaker thumbnails,
                                 Handlers handlers)
    : documentWindow_(documentWindow), versions_(std::move(versions)),
      thumbnails_(std::move(thumbnails)), handlers_(std::move(handlers)) {}

// The browser is owned by a shared_ptr before anything runs, since build takes weak_from_this and
// enter shared_from_this. build comes first because enter places and shows window_, and thumbnails
// start once the list they fill exists.
std::shared_ptr<VersionsBrowser> VersionsBrowser::open(std::shared_ptr<NSWindow> documentWindow,
                                                       std::vector<DocumentVersion> versions,
                                                       ThumbnailMaker thumbnails,
                                                       Handlers handlers) {
    if (documentWindow == nullptr) {
        fatalError("A versions browser without its document window");
    }
    std::shared_ptr<VersionsBrowser> browser(
        new VersionsBrowser(std::move(documentWindow), std::move(versions), std::move(thumbnails),
                            std::move(handlers)));
    browser->build();
    browser->enter();
    browser->startThumbnails();
    return browser;
}

// Cancelling the shared state stops queued thumbnail jobs, which hold their own reference to it.
// The windows are closed here only when close never ended the browsing.
VersionsBrowser::~VersionsBrowser() {
    shared_->cancelled = true;
    NSWindow::removeObserver(windowObserver_);
    if (open_) {
        if (versionWindow_ != nullptr) {
            versionWindow_->close();
        }
        window_->close();
    }
}

void VersionsBrowser::build() {
    const auto document = documentWindow();
    window_ = std::make_shared<NSWindow>(CGRect{{0, 0}, {280, 600}},
                                         NSWindowStyleMask::titled | NSWindowStyleMask::closable |
                                             NSWindowStyleMask::resizable);
    window_->setTitle(document->title().empty() ? "Versions" : "Versions of " + document->title());
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    list_ = new QListWidget;
    list_->setIconSize({thumbnailSide, thumbnailSide});
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    const QPixmap blank = blankThumbnail();
    const QIcon damaged = QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
    for (const auto& version : versions_) {
        auto* item = new QListWidgetItem(QIcon(blank), dateText(version.savedAt), list_);
        if (version.isDamaged) {
            item->setIcon(damaged);
            item->setToolTip(QString::fromStdString(version.error));
            // Disabled and unselectable, so the list never reports this row to choose.
            item->setFlags(item->flags() & ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable));
        }
    }
    column->addWidget(list_, 1);
    auto* buttons = new QHBoxLayout;
    restoreButton_ = new QPushButton("Restore");
    // Restore stays off until choose shows a version window.
    restoreButton_->setEnabled(false);
    doneButton_ = new QPushButton("Done");
    doneButton_->setDefault(true);
    buttons->addStretch(1);
    buttons->addWidget(restoreButton_);
    buttons->addWidget(doneButton_);
    column->addLayout(buttons);
    window_->setContentView(content);

    // The connections and the observer hold only a weak pointer, so they never keep the browser
    // alive; with content as context, the Qt connections end with the window's content.
    const std::weak_ptr<VersionsBrowser> weak = weak_from_this();
    QObject::connect(list_, &QListWidget::currentRowChanged, content, [weak](int row) {
        if (const auto self = weak.lock(); self && row >= 0) {
            self->choose(std::size_t(row));
        }
    });
    QObject::connect(restoreButton_, &QPushButton::clicked, content, [weak] {
        if (const auto self = weak.lock()) {
            self->restore();
        }
    });
    QObject::connect(doneButton_, &QPushButton::clicked, content, [weak] {
        if (const auto self = weak.lock()) {
            self->close();
        }
    });
    // Closing either window ends the browsing.
    windowObserver_ = NSWindow::addObserver([weak](NSWindow& window, std::string_view name) {
        const auto self = weak.lock();
        // While close runs it closes these windows itself, so their notifications are ignored
        // rather than acted on a second time.
        if (self == nullptr || name != NSWindow::willCloseNotification || self->closing_) {
            return;
        }
        // The version window closed on its own: the choice is dropped and Restore turned off, but
        // browsing goes on.
        if (&window == self->versionWindow_.get()) {
            self->versionWindow_ = nullptr;
            self->chosen_.reset();
            self->restoreButton_->setEnabled(false);
            return;
        }
        if (&window == self->window_.get() || &window == self->documentWindow().get()) {
            // Closing the browser or the document window ends the browsing, later on the main
            // queue, outside this notification, and only if the browser still exists.
            DispatchQueue::main().async([weak] {
                if (const auto browser = weak.lock()) {
                    browser->close();
                }
            });
        }
    });
}

// The document's frame and maximized state are saved for close to put back; with no screen at all,
// both windows keep the frames they have.
void VersionsBrowser::enter() {
    const auto document = documentWindow();
    const auto keep = shared_from_this();
    open_ = true;
    document->noteVersionBrowser(NSWindow::willEnterVersionBrowserNotification);
    documentFrame_ = document->frame();
    documentWasMaximized_ =
        document->widget() != nullptr && document->widget()->windowState() & Qt::WindowMaximized;
    const auto screen = document->screen() ? document->screen() : NSScreen::mainScreen();
    if (screen != nullptr) {
        const Layout places = layout(screen->visibleFrame());
        setNormalFrame(*document, places.document);
        window_->setFrame(places.browser);
    }
    window_->makeKeyAndOrderFront();
    document->noteVersionBrowser(NSWindow::didEnterVersionBrowserNotification);
}

void VersionsBrowser::startThumbnails() {
    for (std::size_t index = 0; index < versions_.size(); ++index) {
        if (versions_[index].isDamaged) {
            continue;
        }
        // Each job captures shared_ rather than the browser, so it sees a cancellation even after
        // the browser is gone; it checks before and after making the image and hands the result to
        // the main queue, where it is shown only while the browser exists and is open. A thrown
        // message becomes the version's damage.
        thumbnailQueue_.async([shared = shared_, make = thumbnails_, version = versions_[index],
                               index, weak = weak_from_this()] {
            if (shared->cancelled) {
                return;
            }
            QImage image;
            std::string error;
            try {
                image = make ? make(version) : QImage();
                if (!image.isNull()) {
                    image = image.scaled(thumbnailSide, thumbnailSide, Qt::KeepAspectRatio,
                                         Qt::SmoothTransformation);
                }
            } catch (const std::exception& failure) {
                error = failure.what();
            } catch (...) {
                error = "The version cannot be read.";
            }
            if (shared->cancelled) {
                return;
            }
            DispatchQueue::main().async([weak, index, image = std::move(image), error] {
                if (const auto self = weak.lock(); self && self->open_) {
                    self->showThumbnail(index, image, error);
                }
            });
        });
    }
}

void VersionsBrowser::showThumbnail(std::size_t index, const QImage& image,
                                    const std::string& error) {
    // Counted for every result, failed ones too; a null image without an error leaves the blank
    // icon.
    thumbnailsDone_ += 1;
    if (!error.empty()) {
        markDamaged(index, error);
        return;
    }
    if (!image.isNull() && list_ != nullptr) {
        list_->item(int(index))->setIcon(QIcon(QPixmap::fromImage(image)));
    }
}

// A version found damaged after the list was built gets the same look as one damaged from the
// start; if it was the one shown, its window closes and nothing stays chosen.
void VersionsBrowser::markDamaged(std::size_t index, const std::string& error) {
    versions_[index].isDamaged = true;
    versions_[index].error = error;
    if (list_ == nullptr) {
        return;
    }
    QListWidgetItem* item = list_->item(int(index));
    item->setIcon(QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning));
    item->setToolTip(QString::fromStdString(error));
    item->setFlags(item->flags() & ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable));
    if (chosen_ == index) {
        chosen_.reset();
        closeVersionWindow();
    }
    if (restoreButton_ != nullptr) {
        restoreButton_->setEnabled(chosen_.has_value());
    }
}

// True when the version at `index` ends up shown. Choosing the version already shown does nothing;
// otherwise the old window closes before the handler opens the new one. A handler that throws
// marks the version damaged; one that returns no window leaves nothing chosen.
bool VersionsBrowser::choose(std::size_t index) {
    if (!open_ || index >= versions_.size() || versions_[index].isDamaged) {
        return false;
    }
    if (chosen_ == index && versionWindow_ != nullptr) {
        return true;
    }
    closeVersionWindow();
    chosen_.reset();
    std::shared_ptr<NSWindow> shown;
    try {
        shown = handlers_.open ? handlers_.open(versions_[index]) : nullptr;
    } catch (const std::exception& error) {
        markDamaged(index, error.what());
        return false;
    }
    if (shown == nullptr) {
        restoreButton_->setEnabled(false);
        return false;
    }
    chosen_ = index;
    versionWindow_ = std::move(shown);
    if (const auto document = documentWindow()) {
        const auto screen = document->screen() ? document->screen() : NSScreen::mainScreen();
        if (screen != nullptr) {
            setNormalFrame(*versionWindow_, layout(screen->visibleFrame()).version);
        }
    }
    versionWindow_->orderFront();
    {
        // Blocked so that moving the selection does not raise currentRowChanged and call choose
        // again.
        const QSignalBlocker quiet(list_);
        list_->setCurrentRow(int(index));
    }
    restoreButton_->setEnabled(true);
    return true;
}

bool VersionsBrowser::restore() {
    if (!open_ || !chosen_ || !handlers_.restore) {
        return false;
    }
    // keep holds the browser alive until this returns, even if the handler or close lets go of its
    // other owners; a handler returning false leaves the browser open with the same choice.
    const auto keep = shared_from_this();
    if (!handlers_.restore(versions_[*chosen_])) {
        return false;
    }
    close();
    return true;
}

void VersionsBrowser::closeVersionWindow() {
    // versionWindow_ is cleared before the close, so the observer no longer recognizes the window
    // and does not reset the choice itself.
    if (const auto shown = std::exchange(versionWindow_, nullptr)) {
        shown->close();
    }
}

// Runs once per browsing: a repeat call, or one made while closing, returns at once. Thumbnails
// are cancelled first; the will-exit note comes before both windows close and the document's frame
// and maximized state return, and the flags are cleared before the did-exit note and the closed
// handler, which comes last.
void VersionsBrowser::close() {
    if (!open_ || closing_) {
        return;
    }
    const auto keep = shared_from_this();
    closing_ = true;
    shared_->cancelled = true;
    const auto document = documentWindow();
    if (document != nullptr) {
        document->noteVersionBrowser(NSWindow::willExitVersionBrowserNotification);
    }
    closeVersionWindow();
    window_->close();
    if (document != nullptr) {
        setNormalFrame(*document, documentFrame_);
        if (documentWasMaximized_ && document->widget() != nullptr) {
            document->widget()->setWindowState(document->widget()->windowState() |
                                               Qt::WindowMaximized);
        }
    }
    open_ = false;
    closing_ = false;
    if (document != nullptr) {
        document->noteVersionBrowser(NSWindow::didExitVersionBrowserNotification);
        if (document->isVisible()) {
            document->makeKeyAndOrderFront();
        }
    }
    if (handlers_.closed) {
        handlers_.closed();
    }
}

} // namespace velmora
