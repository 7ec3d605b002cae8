/*
 * Tests key and main window bookkeeping and front-to-back order, and how panels and sheets take
 * and return the keyboard. It also covers appearance callbacks reaching child controllers, the
 * undo manager lookup, responder-chain action dispatch, notifications, and titlebar accessories.
 * NotificationLog watches the key and main notifications of every window through
 * NSWindow::addObserver, so the order of resign and become can be checked. The helper types answer
 * undo managers from a delegate or a document, using identity-only tokens. Key and main status are
 * process-wide, so each test closes its windows before it ends.
 */
#include "desktop/application/NSApplication.hpp"
#include "desktop/base/NotificationCenter.hpp"
#include "desktop/windows/NSPanel.hpp"
#include "desktop/windows/NSTitlebarAccessoryViewController.hpp"
#include "desktop/windows/NSViewController.hpp"
#include "desktop/windows/NSWindow.hpp"
#include "desktop/windows/NSWindowController.hpp"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace velmora;

namespace {

// Records the key and main changes every window announces.
struct NotificationLog {
    NotificationLog() {
        // One observer hears every window. Only notification names that contain "Key" or "Main"
        // are kept, each logged as the window's title and the name.
        token = NSWindow::addObserver([this](NSWindow& window, std::string_view name) {
            if (name.find("Key") != std::string_view::npos ||
                name.find("Main") != std::string_view::npos) {
                entries.push_back(window.title() + " " + std::string(name));
            }
        });
    }
    // The observer captures this, so it must be removed before the log is destroyed.
    ~NotificationLog() { NSWindow::removeObserver(token); }
    std::uint64_t token;
    std::vector<std::string> entries;
};

// All windows share one frame; only the title tells them apart in the log.
std::shared_ptr<NSWindow> makeWindow(const char* title) {
    auto window = std::make_shared<NSWindow>(CGRect{{100, 100}, {200, 150}});
    window->setTitle(title);
    return window;
}

// Records the four appearance callbacks in the order they arrive.
struct CountingController : NSViewController {
    std::vector<std::string> calls;
    void viewWillAppear() override { calls.push_back("willAppear"); }
    void viewDidAppear() override { calls.push_back("didAppear"); }
    void viewWillDisappear() override { calls.push_back("willDisappear"); }
    void viewDidDisappear() override { calls.push_back("didDisappear"); }
};

// Undo managers are compared by identity only; any object's address serves.
std::shared_ptr<UndoManager> tokenUndoManager() {
    auto holder = std::make_shared<int>(0);
    return std::shared_ptr<UndoManager>(holder, reinterpret_cast<UndoManager*>(holder.get()));
}

// An empty optional means the delegate gives no answer, so the lookup moves on. An optional
// holding an empty pointer is an answer, and that answer means no undo manager.
struct UndoAnsweringDelegate : NSWindowDelegate {
    std::optional<std::shared_ptr<UndoManager>> answer;
    std::optional<std::shared_ptr<UndoManager>> windowWillReturnUndoManager(NSWindow&) override {
        return answer;
    }
};

// Acts as the document: a responder that answers its own token undo manager.
struct DocumentStandIn : NSResponder {
    std::shared_ptr<UndoManager> manager = tokenUndoManager();
    std::shared_ptr<UndoManager> undoManager() override { return manager; }
};

} // namespace

TEST(NSWindowTest, KeyAndMainFollowActivationAndPanelsNeverBecomeMain) {
    NotificationLog log;
    auto a = makeWindow("A");
    auto b = makeWindow("B");
    auto panel = std::make_shared<NSPanel>();
    panel->setTitle("P");
    panel->setHidesOnDeactivate(false);

    a->makeKeyAndOrderFront();
    b->makeKeyAndOrderFront();
    EXPECT_TRUE(b->isKeyWindow());
    EXPECT_TRUE(b->isMainWindow());
    EXPECT_FALSE(a->isMainWindow());
    // Index 0 is the front window. The window ordered front earlier moves back to index 1.
    EXPECT_EQ(b->orderedIndex(), 0);
    EXPECT_EQ(a->orderedIndex(), 1);

    panel->makeKeyAndOrderFront();
    EXPECT_TRUE(panel->isKeyWindow());
    // The panel takes key status but never main, so b stays main.
    EXPECT_FALSE(panel->isMainWindow());
    EXPECT_TRUE(b->isMainWindow());
    EXPECT_EQ(panel->orderedIndex(), 0);

    // Closing the main window hands key and main to the next document window.
    b->close();
    // A closed window has index -1. a becomes main, but it sits at index 1 because the panel still
    // holds index 0.
    EXPECT_EQ(b->orderedIndex(), -1);
    EXPECT_TRUE(a->isMainWindow());
    EXPECT_EQ(a->orderedIndex(), 1);

    // Each change logs the old window's resignation before the new window's become. Key changes
    // come before main changes.
    const std::vector<std::string> expected = {
        "A NSWindowDidBecomeKeyNotification",  "A NSWindowDidBecomeMainNotification",
        "A NSWindowDidResignKeyNotification",  "B NSWindowDidBecomeKeyNotification",
        "A NSWindowDidResignMainNotification", "B NSWindowDidBecomeMainNotification",
        "B NSWindowDidResignKeyNotification",  "P NSWindowDidBecomeKeyNotification",
        "B NSWindowDidResignMainNotification", "A NSWindowDidBecomeMainNotification",
    };
    EXPECT_EQ(log.entries, expected);
    panel->close();
    a->close();
    // Once every window is closed, there is no key window and no main window.
    EXPECT_EQ(NSWindow::mainWindow(), nullptr);
    EXPECT_EQ(NSWindow::keyWindow(), nullptr);
}

TEST(NSWindowTest, QtActivationMakesTheWindowKeyAndFront) {
    auto a = makeWindow("A");
    auto b = makeWindow("B");
    a->makeKeyAndOrderFront();
    // orderFront brings b to the front without making it key.
    b->orderFront();
    EXPECT_TRUE(a->isKeyWindow());
    EXPECT_EQ(b->orderedIndex(), 0);

    // Activation done through Qt rather than the window API must also update key and main.
    QApplication::setActiveWindow(a->widget());
    QApplication::setActiveWindow(b->widget());
    QApplication::processEvents();
    EXPECT_TRUE(b->isKeyWindow());
    EXPECT_TRUE(b->isMainWindow());
    a->close();
    b->close();
}

TEST(NSWindowTest, PanelThatBecomesKeyOnlyIfNeededRefusesFocusUntilMadeKey) {
    auto document = makeWindow("D");
    auto panel = std::make_shared<NSPanel>();
    panel->setHidesOnDeactivate(false);
    panel->setBecomesKeyOnlyIfNeeded(true);
    document->makeKeyAndOrderFront();
    auto controller = std::make_shared<NSWindowController>(panel);
    controller->showWindow();
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(document->isKeyWindow());
    // showWindow puts the panel on screen without taking key status from the document. While the
    // panel is not key, it refuses focus.
    EXPECT_TRUE(panel->widget()->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));

    panel->makeKeyWindow();
    EXPECT_TRUE(panel->isKeyWindow());
    // Making the panel key lifts the focus refusal, and handing key back to the document sets it
    // again.
    EXPECT_FALSE(panel->widget()->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    document->makeKeyWindow();
    EXPECT_TRUE(panel->widget()->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    panel->close();
    document->close();
}

TEST(NSWindowTest, AppearanceCallsFollowTheWindowDownToChildren) {
    auto window = makeWindow("W");
    auto content = std::make_shared<CountingController>();
    auto child = std::make_shared<CountingController>();
    // The child is added before the content is installed, and it must still receive every
    // callback.
    content->addChildViewController(child);
    window->setContentViewController(content);
    window->makeKeyAndOrderFront();
    // Ordering front an already visible window again must not repeat willAppear or didAppear.
    window->makeKeyAndOrderFront();
    window->orderOut();
    const std::vector<std::string> expected = {"willAppear", "didAppear", "willDisappear",
                                               "didDisappear"};
    EXPECT_EQ(content->calls, expected);
    EXPECT_EQ(child->calls, expected);
    EXPECT_EQ(content->window(), window);
}

TEST(NSWindowTest, UndoManagerComesFromTheDelegateElseTheDocument) {
    auto window = makeWindow("U");
    auto controller = std::make_shared<NSWindowController>(window);
    auto document = std::make_shared<DocumentStandIn>();
    controller->setDocument(document);
    auto content = std::make_shared<NSViewController>();
    window->setContentViewController(content);
    ASSERT_EQ(controller->window(), window);

    // A view controller asks up its chain: window, then the document.
    EXPECT_EQ(content->undoManager(), document->manager);

    auto delegate = std::make_shared<UndoAnsweringDelegate>();
    window->setDelegate(delegate);
    // A delegate with no answer changes nothing.
    EXPECT_EQ(content->undoManager(), document->manager);
    delegate->answer = std::shared_ptr<UndoManager>();
    // An empty pointer from the delegate overrides the document and gives no undo manager.
    EXPECT_EQ(content->undoManager(), nullptr);
    auto own = tokenUndoManager();
    delegate->answer = own;
    EXPECT_EQ(content->undoManager(), own);

    controller->setDocument({});
    delegate->answer.reset();
    // With no document and no delegate answer, the lookup ends empty.
    EXPECT_EQ(content->undoManager(), nullptr);
}

TEST(NSWindowTest, ActionsFindTheFirstResponderThatHandlesThem) {
    auto window = makeWindow("R");
    auto controller = std::make_shared<NSWindowController>(window);
    auto outer = std::make_shared<NSViewController>();
    auto inner = std::make_shared<NSViewController>();
    outer->addChildViewController(inner);
    window->setContentViewController(outer);
    controller->window();

    std::vector<std::string> ran;
    controller->setAction("newTab:", [&](NSObject*) { ran.push_back("controller"); });
    outer->setAction("zoomIn:", [&](NSObject*) { ran.push_back("outer"); });
    inner->setAction("zoomIn:", [&](NSObject*) { ran.push_back("inner"); });

    // inner handles zoomIn: itself, so outer's handler never runs. newTab: is found further up the
    // chain on the window controller, and missing: finds no handler and runs nothing.
    EXPECT_TRUE(inner->tryToPerform("zoomIn:", nullptr));
    EXPECT_TRUE(inner->tryToPerform("newTab:", nullptr));
    EXPECT_FALSE(inner->tryToPerform("missing:", nullptr));
    EXPECT_EQ(ran, (std::vector<std::string>{"inner", "controller"}));
    // The target found is the window controller itself.
    EXPECT_EQ(inner->targetForAction("newTab:"), controller.get());
    // The window is the first responder while nothing in it has focus.
    EXPECT_EQ(window->firstResponder(), window);
}

TEST(NSWindowTest, TheMainWindowsFocusStillAnswersActionsWhileAPanelIsKey) {
    auto window = makeWindow("Main");
    auto controller = std::make_shared<NSWindowController>(window);
    auto content = std::make_shared<NSViewController>();
    window->setContentViewController(content);
    controller->window();
    content->setAction("zoomIn:", [](NSObject*) {});
    auto* field = new QLineEdit(content->view());
    window->makeKeyAndOrderFront();
    QApplication::processEvents();
    // The field in the main window gets focus before the panel becomes key.
    field->setFocus();
    auto panel = std::make_shared<NSPanel>();
    panel->setBecomesKeyOnlyIfNeeded(true);
    panel->setContentView(new QLineEdit);
    panel->orderFront();
    panel->makeKeyWindow();
    QApplication::processEvents();
    // Qt must really consider the panel active, so that the lookup below cannot simply use the
    // active window.
    ASSERT_TRUE(panel->widget()->isActiveWindow());
    // The application's action lookup still reaches the content controller through the main
    // window's focus while the panel holds the keyboard.
    EXPECT_EQ(NSApplication::shared().targetForAction("zoomIn:"), content.get());
    panel->close();
    window->close();
}

TEST(NSWindowTest, SheetTakesTheKeyboardAndReturnsItWithTheResponse) {
    auto parent = makeWindow("Parent");
    parent->makeKeyAndOrderFront();
    auto sheet = std::make_shared<NSWindow>(CGRect{{0, 0}, {80, 40}}, NSWindowStyleMask::titled);
    std::optional<NSModalResponse> answer;
    // The completion handler stores the response it is given.
    parent->beginSheet(sheet, [&](NSModalResponse response) { answer = response; });
    EXPECT_TRUE(sheet->isSheet());
    EXPECT_TRUE(sheet->isKeyWindow());
    EXPECT_TRUE(parent->isMainWindow());
    // The sheet takes key status, the parent stays main, and Qt's window modality blocks input to
    // the parent.
    EXPECT_EQ(sheet->widget()->windowModality(), Qt::WindowModal);
    EXPECT_EQ(parent->attachedSheet(), sheet);

    parent->endSheet(sheet, NSModalResponseOK);
    // endSheet runs the handler before it returns, so the response can be checked at once.
    EXPECT_EQ(answer, NSModalResponseOK);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_TRUE(parent->isKeyWindow());
    EXPECT_EQ(parent->attachedSheet(), nullptr);
    parent->close();
}

TEST(NSWindowTest, NotificationsReachTheNotificationCenterWithTheWindow) {
    auto window = makeWindow("N");
    std::vector<std::string> heard;
    // The observer is filtered to window as the notification's object, so other's become-key is
    // not heard.
    auto token = NotificationCenter::defaultCenter().addObserver(
        std::string(NSWindow::didBecomeKeyNotification), window.get(), std::nullopt,
        [&](const Notification& n) { heard.push_back(n.name); });
    auto other = makeWindow("O");
    other->makeKeyAndOrderFront();
    window->makeKeyAndOrderFront();
    EXPECT_EQ(heard, std::vector<std::string>{"NSWindowDidBecomeKeyNotification"});
    NotificationCenter::defaultCenter().removeObserver(token);
    window->close();
    other->close();
}

TEST(NSWindowTest, PressingATextFieldLetsAPanelTakeTheKeyboard) {
    auto document = makeWindow("D");
    auto panel = std::make_shared<NSPanel>();
    panel->setHidesOnDeactivate(false);
    panel->setBecomesKeyOnlyIfNeeded(true);
    auto* content = new QWidget;
    auto* button = new QPushButton("Add", content);
    auto* field = new QLineEdit(content);
    field->move(0, 40);
    panel->setContentView(content);
    document->makeKeyAndOrderFront();
    panel->orderFront();

    // Pressing a button leaves the keyboard with the document, but pressing a text field makes the
    // panel key.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(document->isKeyWindow()) << "a button does not need the keyboard";
    QTest::mouseClick(field, Qt::LeftButton);
    EXPECT_TRUE(panel->isKeyWindow());
    // The document stays main while the panel holds the keyboard.
    EXPECT_TRUE(document->isMainWindow());
    panel->close();
    EXPECT_TRUE(document->isKeyWindow()) << "the main window takes the keyboard back";
    document->close();
}

TEST(NSWindowTest, RightTitlebarAccessoriesSitAtTheStatusBarsRightEnd) {
    auto window = makeWindow("T");
    auto accessory = std::make_shared<NSTitlebarAccessoryViewController>();
    accessory->layoutAttribute = NSLayoutAttribute::right;
    window->addTitlebarAccessoryViewController(accessory);
    auto* bar = window->widget()->findChild<QStatusBar*>();
    ASSERT_TRUE(bar);
    // A right accessory is placed in the window's status bar.
    EXPECT_EQ(accessory->view()->parentWidget(), bar);
    window->makeKeyAndOrderFront();
    // The accessory's appearance state follows the window: it is appeared once the window is shown
    // and not after the window closes.
    EXPECT_TRUE(accessory->isViewAppeared());
    window->close();
    EXPECT_FALSE(accessory->isViewAppeared());
}
