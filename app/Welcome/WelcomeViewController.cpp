// How the welcome window lists recent documents, keeps them fresh and opens the one chosen.
#include "Welcome/WelcomeViewController.hpp"

#include "Extensions/AppKitExtensions.hpp"
#include "Welcome/RecentTableCellView.hpp"
#include "desktop/application/NSApplication.hpp"
#include "desktop/base/NSPresentedError.hpp"
#include "desktop/windows/NSWindow.hpp"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace velmora {

namespace {

// The table hands its keys to the controller first.
class RecentTableView : public QTableWidget {
public:
    // A weak reference, so the table never keeps its controller alive.
    RecentTableView(std::weak_ptr<WelcomeViewController> controller, QWidget* parent)
        : QTableWidget(parent), controller_(std::move(controller)) {}

protected:
    // Keys the controller does not take, such as the arrows, get the table's usual handling.
    void keyPressEvent(QKeyEvent* event) override {
        const auto controller = controller_.lock();
        if (controller && controller->keyDown(*event)) {
            event->accept();
            return;
        }
        QTableWidget::keyPressEvent(event);
    }

private:
    std::weak_ptr<WelcomeViewController> controller_;
};

// The error is rethrown so it can be told apart by type: an already presented error is skipped,
// and any other error gets a modal alert.
void showOpenError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const NSPresentedError&) {
        // Shown by its thrower already.
    } catch (...) {
        makeAlert(std::current_exception())->runModal();
    }
}

} // namespace

// Removes the window observer if it is still registered, for a controller destroyed without
// `viewWillDisappear` running.
WelcomeViewController::~WelcomeViewController() {
    if (windowObservation_) {
        NotificationCenter::defaultCenter().removeObserver(windowObservation_);
    }
}

// Builds the content view, with every widget parented to the view.
void WelcomeViewController::loadView() {
    auto* view = new QWidget;
    auto* title = new QLabel(QObject::tr("Welcome to Velmora"), view);
    QFont large = title->font();
    large.setPointSizeF(large.pointSizeF() * 1.6);
    large.setBold(true);
    title->setFont(large);
    auto* newButton = new QPushButton(QObject::tr("New Artwork"), view);
    auto* openButton = new QPushButton(QObject::tr("Open…"), view);
    auto* recents = new QLabel(QObject::tr("Recent Documents"), view);

    tableView_ = new RecentTableView(weakAs<WelcomeViewController>(), view);
    tableView_->setColumnCount(1);
    tableView_->horizontalHeader()->hide();
    tableView_->horizontalHeader()->setStretchLastSection(true);
    tableView_->verticalHeader()->hide();
    // Rows 56 points high: the 48-point icon plus the cell's top and bottom margins of 4.
    tableView_->verticalHeader()->setDefaultSectionSize(RecentTableCellView::iconSide + 8);
    tableView_->setShowGrid(false);
    // One whole row at most is selected; `openSelectedRecentItem` reads the first selected row.
    tableView_->setSelectionMode(QAbstractItemView::SingleSelection);
    tableView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableView_->setEditTriggers(QAbstractItemView::NoEditTriggers);

    // Turns a member function into a slot that holds the controller only weakly and does nothing
    // once it is gone; the view, as context, ends the connection when it is destroyed.
    const auto action =
        [weak = weakAs<WelcomeViewController>()](void (WelcomeViewController::*method)()) {
            return [weak, method] {
                if (const auto controller = weak.lock()) {
                    (controller.get()->*method)();
                }
            };
        };
    QObject::connect(newButton, &QPushButton::clicked, view,
                     action(&WelcomeViewController::newArtwork));
    QObject::connect(openButton, &QPushButton::clicked, view,
                     action(&WelcomeViewController::openArtwork));
    // A double click opens the row through the selection it has just made, not through the cell
    // coordinates the signal passes.
    QObject::connect(tableView_, &QTableWidget::cellDoubleClicked, view,
                     action(&WelcomeViewController::openSelectedRecentItem));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(newButton);
    buttons->addWidget(openButton);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->addWidget(title);
    layout->addLayout(buttons);
    layout->addSpacing(8);
    layout->addWidget(recents);
    layout->addWidget(tableView_, 1);
    setView(view);
}

void WelcomeViewController::viewDidLoad() {
    // Becomes the document controller's delegate, so changes to the recent list call `refresh`,
    // then fills the table once.
    DocumentController::shared().delegate = weakAs<WelcomeViewController>();
    refresh();
}

void WelcomeViewController::viewDidAppear() {
    const auto shown = window();
    // Registers only once, and only when the view has a window to observe.
    if (!shown || windowObservation_) {
        return;
    }
    // Each time this window becomes key, on the main queue, the list is refreshed so a saved
    // document's new thumbnail shows.
    windowObservation_ = NotificationCenter::defaultCenter().addObserver(
        std::string(NSWindow::didBecomeKeyNotification), shown.get(), DispatchQueue::main(),
        [weak = weakAs<WelcomeViewController>()](const Notification&) {
            if (const auto controller = weak.lock()) {
                controller->refresh();
            }
        });
}

void WelcomeViewController::viewWillDisappear() {
    if (windowObservation_) {
        NotificationCenter::defaultCenter().removeObserver(windowObservation_);
        // Reset, so the next `viewDidAppear` registers again.
        windowObservation_.reset();
    }
}

void WelcomeViewController::documentControllerDidChangeRecentDocuments(DocumentController&) {
    refresh();
}

void WelcomeViewController::newArtwork() {
    // The action goes through the application, to whichever responder handles it.
    NSApplication::shared().sendAction("newDocument:");
}

void WelcomeViewController::openArtwork() {
    NSApplication::shared().sendAction("openDocument:");
}

void WelcomeViewController::refresh() {
    std::vector<URL> urls = DocumentController::shared().recentDocumentURLs();
    // An unchanged list rebuilds no rows.
    if (urls == displayedURLs_) {
        // Same rows: only their pictures, and only of the cells already made.
        for (int row = 0; row < tableView_->rowCount(); ++row) {
            if (auto* cell = dynamic_cast<RecentTableCellView*>(tableView_->cellWidget(row, 0))) {
                cell->reloadImage();
            }
        }
        return;
    }
    // Stored before `reloadData`, which takes its row count and URLs from here.
    displayedURLs_ = std::move(urls);
    reloadData();
}

void WelcomeViewController::reloadData() {
    // The rows going are deleted only later: their pictures are no longer wanted now.
    for (int row = 0; row < tableView_->rowCount(); ++row) {
        if (auto* cell = dynamic_cast<RecentTableCellView*>(tableView_->cellWidget(row, 0))) {
            cell->setURL(std::nullopt);
        }
    }
    tableView_->clearContents();
    // The row count is set first, so every row exists when its cell widget is set.
    tableView_->setRowCount(numberOfRows());
    for (int row = 0; row < numberOfRows(); ++row) {
        tableView_->setCellWidget(row, 0, viewForRow(row));
    }
}

RecentTableCellView* WelcomeViewController::viewForRow(int row) {
    auto* cell = new RecentTableCellView;
    // `at` throws for a row outside the list rather than reading past it.
    cell->setURL(displayedURLs_.at(std::size_t(row)));
    return cell;
}

void WelcomeViewController::openSelectedRecentItem() {
    const auto selected = tableView_->selectionModel()->selectedRows();
    // No selection gives -1, which the range check turns away like any row beyond the list.
    const int row = selected.isEmpty() ? -1 : selected.front().row();
    if (row < 0 || row >= numberOfRows()) {
        return;
    }
    // The URL is copied before opening, since a refresh can replace `displayedURLs_`.
    const URL url = displayedURLs_[std::size_t(row)];
    DocumentController::shared().openDocument(
        url, true, [](const std::shared_ptr<NSDocument>&, bool, std::exception_ptr error) {
            if (error) {
                showOpenError(error);
            }
        });
}

bool WelcomeViewController::keyDown(const QKeyEvent& event) {
    // Return and the keypad's Enter both open.
    const bool opens = event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter;
    // Without a selected row the key is handed back to the table.
    if (!opens || tableView_->selectionModel()->selectedRows().isEmpty()) {
        return false;
    }
    openSelectedRecentItem();
    return true;
}

} // namespace velmora
