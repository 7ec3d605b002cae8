/*
 * Tests the sheet that asks a new document for its canvas size: which typed sizes enable Create,
 * that the size created becomes the next sheet's default, and how Escape, a window-manager close,
 * Return, Enter and Quit end it. SheetRig gives each test a document controller and one
 * UserDefaults object, and registers the document storyboard before the test body runs. Sheets
 * come either standalone from sheet() or, through showSheet, from a real document window, and
 * turn() is called after each step whose effect is posted rather than immediate.
 */
#include "Canvas/LayeredCanvas.hpp"
#include "Document/Document.hpp"
#include "Document/Viewers/DocumentStoryboard.hpp"
#include "Document/Viewers/DocumentViewController.hpp"
#include "Document/Viewers/NewDocumentSettingsViewController.hpp"
#include "desktop/application/NSApplication.hpp"
#include "desktop/documents/NSDocumentController.hpp"
#include "desktop/menus/NSMenu.hpp"
#include "desktop/windows/NSWindow.hpp"
#include "desktop/windows/NSWindowController.hpp"
#include "foundation/MainQueue.hpp"
#include "foundation/UserDefaults.hpp"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QTest>
#include <cstdlib>
#include <gtest/gtest.h>

using namespace velmora;

namespace {

struct SheetRig : ::testing::Test {
    // Lives for the whole test; the quit test adds its document to it and checks that it ends up
    // empty.
    std::shared_ptr<NSDocumentController> documents = std::make_shared<NSDocumentController>();
    // One store for every sheet() of a test, so a size one sheet saves is what the next one reads.
    UserDefaults defaults{std::nullopt};
    void SetUp() override { registerDocumentStoryboard(); }

    // The view is loaded here so the text fields and Create button exist before a test sets or
    // reads them.
    std::shared_ptr<NewDocumentSettingsViewController> sheet() {
        auto made = std::make_shared<NewDocumentSettingsViewController>(&defaults);
        made->loadViewIfNeeded();
        return made;
    }
};

// Qt's pending events go first, then the main queue until idle, so work posted during a step is
// done before the caller checks.
void turn() {
    QCoreApplication::processEvents();
    MainQueue::runUntilIdle();
}

// A new document's window with its sheet on screen, as File > New leaves it.
std::shared_ptr<NewDocumentSettingsViewController>
showSheet(const std::shared_ptr<Document>& document) {
    document->makeWindowControllers();
    const auto content = std::dynamic_pointer_cast<DocumentViewController>(
        document->windowControllers().front()->contentViewController());
    // nullptr tells the caller the window's content was not a DocumentViewController.
    if (!content) {
        return nullptr;
    }
    document->showWindows();
    turn();
    // viewDidAppear is called by hand after showing; the sheet comes after it, and the second turn
    // lets it finish appearing.
    content->viewDidAppear();
    turn();
    // Anything but exactly one presented controller counts as failure, so two sheets are caught as
    // well as none.
    if (content->presentedViewControllers().size() != 1) {
        return nullptr;
    }
    return std::dynamic_pointer_cast<NewDocumentSettingsViewController>(
        content->presentedViewControllers().front());
}

} // namespace

TEST_F(SheetRig, CreateIsEnabledOnlyForSizesACanvasMayHave) {
    struct Case {
        const char* width;
        const char* height;
        bool enabled;
    };
    // 8000 is the largest side accepted on either axis and 8001 is refused; zero, empty, negative
    // and non-numeric text and a value beyond 64 bits are refused, while leading space and
    // trailing text after the digits, as in " 12px", still leave Create enabled.
    const Case cases[] = {{"8000", "8000", true},  {"1", "1", true},
                          {"8001", "8000", false}, {"8000", "8001", false},
                          {"0", "10", false},      {"", "10", false},
                          {"10", "-5", false},     {" 12px", "7", true},
                          {"abc", "7", false},     {"99999999999999999999", "7", false}};
    const auto shown = sheet();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.width) + " x " + c.height);
        shown->widthTextField()->setText(c.width);
        shown->heightTextField()->setText(c.height);
        EXPECT_EQ(shown->createButton()->isEnabled(), c.enabled);
    }
}

TEST_F(SheetRig, TheSizeCreatedIsTheNextSheetsDefault) {
    auto document = std::make_shared<Document>();
    // Made with no storyboard; it acts as the sheet's delegate, and its represented object is the
    // document that gets the canvas.
    auto presenting = std::make_shared<DocumentViewController>(nullptr);
    presenting->NSViewController::setRepresentedObject(document);
    const auto first = sheet();
    first->delegate = presenting;
    first->widthTextField()->setText("1920");
    first->heightTextField()->setText("1080");
    first->createDocument();
    // The size is stored as text in braces: width 1920 and height 1080 become "{1920, 1080}".
    EXPECT_EQ(defaults.stringForKey(defaultNewCanvasSizeKey), "{1920, 1080}");
    ASSERT_NE(document->layeredCanvas(), nullptr);
    EXPECT_EQ(document->layeredCanvas()->size(), (MTLSize{1920, 1080, 1}));
    const auto next = sheet();
    EXPECT_EQ(next->widthTextField()->text(), "1920");
    EXPECT_EQ(next->heightTextField()->text(), "1080");
}

TEST_F(SheetRig, ANewDocumentShowsTheSheetOnceAndEscClosesIt) {
    auto document = std::make_shared<Document>();
    document->makeWindowControllers();
    const auto controller = document->windowControllers().front();
    const auto content =
        std::dynamic_pointer_cast<DocumentViewController>(controller->contentViewController());
    ASSERT_NE(content, nullptr);
    document->showWindows();
    turn();
    content->viewDidAppear();
    turn();
    ASSERT_EQ(content->presentedViewControllers().size(), 1u) << "shown once";
    const auto shown = std::dynamic_pointer_cast<NewDocumentSettingsViewController>(
        content->presentedViewControllers().front());
    ASSERT_NE(shown, nullptr);
    // Sent to the width field rather than to the sheet, as a key typed while editing arrives.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(shown->widthTextField(), &escape);
    turn();
    EXPECT_TRUE(content->presentedViewControllers().empty());
    // Cancelling the sheet of a new document closes the whole document, not just the sheet.
    EXPECT_TRUE(document->windowControllers().empty()) << "the document was closed";
}

TEST_F(SheetRig, TheWindowManagersCloseOfTheSheetCancelsIt) {
    auto document = std::make_shared<Document>();
    document->makeWindowControllers();
    const auto content = std::dynamic_pointer_cast<DocumentViewController>(
        document->windowControllers().front()->contentViewController());
    ASSERT_NE(content, nullptr);
    document->showWindows();
    turn();
    content->viewDidAppear();
    turn();
    ASSERT_EQ(content->presentedViewControllers().size(), 1u);
    const auto shown = content->presentedViewControllers().front();
    ASSERT_NE(shown->window(), nullptr);
    // As the title bar's close button asks the sheet's window.
    QCloseEvent close;
    QCoreApplication::sendEvent(shown->window()->widget(), &close);
    turn();
    EXPECT_TRUE(content->presentedViewControllers().empty());
    EXPECT_TRUE(document->windowControllers().empty()) << "the document was closed";
    EXPECT_EQ(document->content(), std::nullopt);
}

TEST_F(SheetRig, ReturnAndEnterCreateOnlyAnAcceptableSize) {
    struct Case {
        Qt::Key key;
        const char* width;
        bool created;
    };
    // 64 and 48 lie within 1 to 8000 and create; 9000 is above and 0 below, so the key leaves the
    // sheet up and the document empty.
    const Case cases[] = {{Qt::Key_Return, "64", true},
                          {Qt::Key_Enter, "48", true},
                          {Qt::Key_Return, "9000", false},
                          {Qt::Key_Enter, "0", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key == Qt::Key_Return ? "Return " : "Enter ") + c.width);
        auto document = std::make_shared<Document>();
        const auto shown = showSheet(document);
        ASSERT_NE(shown, nullptr);
        shown->widthTextField()->setText(c.width);
        shown->heightTextField()->setText("32");
        shown->heightTextField()->setFocus();
        // Keypad Enter carries KeypadModifier as a keyboard sends it; Return carries none.
        QTest::keyClick(shown->heightTextField(), c.key,
                        c.key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        turn();
        if (c.created) {
            ASSERT_NE(document->layeredCanvas(), nullptr);
            EXPECT_EQ(document->layeredCanvas()->size(), (MTLSize{std::stoll(c.width), 32, 1}));
            EXPECT_EQ(shown->window(), nullptr) << "the sheet is gone";
        } else {
            EXPECT_EQ(document->content(), std::nullopt);
            EXPECT_FALSE(document->windowControllers().empty()) << "the sheet stays up";
        }
        document->close();
        turn();
    }
}

TEST_F(SheetRig, QuitWhileTheSheetIsUpClosesTheDocumentAndItsSheet) {
    // Quitting stops services of the whole process: a child of its own quits.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in a child process and exits 0 only when the window controllers, the sheet's
    // window and the controller's document list are all gone.
    EXPECT_EXIT(
        {
            auto& application = NSApplication::shared();
            application.setMainMenu(NSApplication::makeStandardMainMenu("Velmora"));
            // The menu is reached in a window the sheet does not block, as the
            // welcome window's is.
            auto other = std::make_shared<NSWindow>();
            other->orderFront();
            auto document = std::make_shared<Document>();
            documents->addDocument(document);
            const auto shown = showSheet(document);
            if (shown == nullptr) {
                // Code 2 marks a sheet that never appeared, apart from 1 for a quit that left
                // something open.
                std::_Exit(2);
            }
            shown->widthTextField()->setFocus();
            QTest::keyClick(shown->widthTextField(), Qt::Key_Q, Qt::ControlModifier);
            turn();
            const bool closed = document->windowControllers().empty() &&
                                shown->window() == nullptr && documents->documents().empty();
            // Without the exit handlers: the widgets' fonts are never released here.
            std::_Exit(closed ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
