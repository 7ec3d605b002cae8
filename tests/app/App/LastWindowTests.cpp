// The program never runs on without a window: closes come as the window
// system sends them (a close event to the real windows).
#include "App/AppDelegate.hpp"
#include "Canvas/LayeredCanvas.hpp"
#include "Document/Document.hpp"
#include "Document/DocumentController.hpp"
#include "Document/NativeDocument.hpp"
#include "app/Document/DocumentTestSupport.hpp"
#include "desktop/application/NSApplication.hpp"
#include "desktop/dialogs/NSAlert.hpp"
#include "desktop/windows/NSStoryboard.hpp"
#include "desktop/windows/NSWindow.hpp"
#include "desktop/windows/NSWindowController.hpp"
#include "foundation/MainQueue.hpp"
#include "platform/graphics/TestPictures.hpp"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QWindow>
#include <gtest/gtest.h>
#include <qpa/qwindowsysteminterface.h>

using namespace velmora;
using namespace std::chrono_literals;

namespace {

// What the window manager sends when the title bar's close button is pressed.
// Nothing here holds the window: the program alone keeps it, or lets it go.
void closeFromTitleBar(QWindow* window) {
    // ASSERT_NE in a void helper returns only from the helper, so the calling test goes on. A null
    // handle means the window had no widget or no native window.
    ASSERT_NE(window, nullptr);
    // With synchronous delivery the close event reaches the window before this call returns, so
    // the program's close handling starts here rather than on a later pass of the event loop.
    QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(window);
    // Work the close posts to the main queue may post Qt events, and those may queue more
    // main-queue work. Draining, processing and draining again settles both before the test looks
    // at what is on screen.
    MainQueue::runUntilIdle();
    QCoreApplication::processEvents();
    MainQueue::runUntilIdle();
}

// The panels play no part here.
class QuietPanel : public NSWindowController {
public:
    // An empty showWindow keeps any panel the delegate asks for off screen, so no panel ever
    // counts as a window that keeps the program running.
    void showWindow(NSObject*) override {}
};

class LastWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        AppDelegate::registerStoryboards();
        // Each panel key the delegate lists is made as a QuietPanel, so launching opens no panel
        // window.
        for (const auto& key : AppDelegate::panelKeys) {
            NSStoryboard::registerController(key.storyboard, key.identifier,
                                             [] { return std::make_shared<QuietPanel>(); });
        }
        // Each alert is recorded and answered with its first button instead of being shown.
        // TearDown fails the test if any alert was recorded.
        NSAlert::setTestResponder([this](const NSAlert& alert) {
            alerts.push_back(alert.messageText);
            return NSAlertFirstButtonReturn;
        });
        delegate = std::make_shared<AppDelegate>();
        auto& application = NSApplication::shared();
        application.setDelegate(delegate);
        terminations = 0;
        // A quit is counted here instead of ending the test process. The count is reset first
        // because the fixture is set up afresh for each test.
        delegate->terminateApplication = [this] { ++terminations; };
        // The launch steps come in the application's order, then the main queue is drained. After
        // this the welcome window is visible, as the first test asserts.
        delegate->applicationWillFinishLaunching(application);
        delegate->applicationShouldOpenUntitledFile(application);
        MainQueue::runUntilIdle();
    }
    void TearDown() override {
        // Documents are closed directly and the welcome window is ordered out, so no window from
        // this test is left for the next one.
        for (const auto& document : DocumentController::shared().documents()) {
            document->close();
        }
        if (const auto welcome = welcomeWindow(); welcome && welcome->isVisible()) {
            welcome->orderOut();
        }
        MainQueue::runUntilIdle();
        // The delegate is detached from the shared application before it is released, so the
        // application keeps no delegate from this test.
        NSApplication::shared().setDelegate(nullptr);
        delegate.reset();
        MainQueue::runUntilIdle();
        NSAlert::setTestResponder(nullptr);
        // Registered again once the responder is cleared, so the next fixture starts from the
        // app's own controllers rather than the QuietPanel ones.
        AppDelegate::registerStoryboards();
        // The streamed alerts.front() is evaluated only when the expectation fails, that is when
        // alerts is not empty.
        EXPECT_TRUE(alerts.empty()) << alerts.front();
    }

    std::shared_ptr<NSWindow> welcomeWindow() const {
        return delegate->welcomeWindowController()->window();
    }

    std::shared_ptr<Document> openPicture() {
        // An 8×6 picture is written as a native file with one layer named Ink and then opened with
        // display on.
        const auto path = std::filesystem::path(folder.path().toStdString()) / "Ink.velmora";
        const auto picture = test::asymmetricPicture(8, 6);
        test::writeFile(path, NativeDocument::data(*LayeredCanvas::make(*picture, "Ink"), picture));
        std::shared_ptr<NSDocument> opened;
        DocumentController::shared().openDocument(
            URL::fileURL(path, false), true,
            [&](std::shared_ptr<NSDocument> document, bool, std::exception_ptr) {
                // opened is captured by reference and is set only once the main queue has run. The
                // result is null if the open failed or the opened document is not a Document.
                opened = std::move(document);
            });
        MainQueue::runUntilIdle();
        return std::dynamic_pointer_cast<Document>(opened);
    }

    static QWindow* handleOf(const std::shared_ptr<NSWindow>& window) {
        return window && window->widget() ? window->widget()->windowHandle() : nullptr;
    }
    // Finds the window whose controller answers for this document, comparing addresses. Returns
    // null if no ordered window shows it.
    QWindow* windowOf(const NSDocument& document) const {
        for (const auto& window : NSWindow::orderedWindows()) {
            if (const auto controller = window->windowController();
                controller && controller->documentResponder().get() == &document) {
                return handleOf(window);
            }
        }
        return nullptr;
    }

    QTemporaryDir folder;
    std::shared_ptr<AppDelegate> delegate;
    int terminations = 0;
    std::vector<std::string> alerts;
};

} // namespace

// The document is opened, the welcome window is closed, then the document window is closed. With
// no documents left, the delegate must show the welcome window again instead of quitting.
TEST_F(LastWindowTest, ClosingTheLastDocumentWindowBringsTheWelcomeWindowBack) {
    ASSERT_TRUE(welcomeWindow()->isVisible());
    const auto document = openPicture();
    ASSERT_NE(document, nullptr);
    QWindow* window = windowOf(*document);
    ASSERT_NE(window, nullptr);

    // With a document open, the welcome window may go.
    closeFromTitleBar(handleOf(welcomeWindow()));
    // Closing the welcome window while a document window is still open hides it and does not quit.
    EXPECT_FALSE(welcomeWindow()->isVisible());
    EXPECT_EQ(terminations, 0);

    closeFromTitleBar(window);
    EXPECT_TRUE(DocumentController::shared().documents().empty());
    EXPECT_TRUE(welcomeWindow()->isVisible()) << "the program is left without a window";
    EXPECT_EQ(terminations, 0);
}

// The welcome window stays visible when the document opens and when it closes. Closing the welcome
// window last, with no document open, asks for exactly one quit and hides it.
TEST_F(LastWindowTest, ClosingTheWelcomeWindowWithoutADocumentQuits) {
    const auto document = openPicture();
    ASSERT_NE(document, nullptr);
    // The welcome window stays on screen: closing the document shows nothing new.
    closeFromTitleBar(windowOf(*document));
    ASSERT_TRUE(welcomeWindow()->isVisible());
    EXPECT_EQ(terminations, 0);

    closeFromTitleBar(handleOf(welcomeWindow()));
    EXPECT_EQ(terminations, 1);
    EXPECT_FALSE(welcomeWindow()->isVisible());
}
