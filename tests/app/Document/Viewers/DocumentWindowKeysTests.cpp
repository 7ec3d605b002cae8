/*
 * Checks that a document window shown with the program's main menu passes zoom keys to its canvas.
 * SetUp installs the main menu, makes and shows the document's window, waits for it to become
 * active and gives keyboard focus to the drawing viewer. TearDown closes the document and puts
 * back the menu that was installed before. One test sends Ctrl with =, + and keypad + and expects
 * each press to multiply the canvas scale by √2. The other opens the View menu, closes it with
 * Escape, and expects focus and the zoom shortcut to return to the canvas.
 */
#include "App/AppDelegate.hpp"
#include "Document/Document.hpp"
#include "Document/Viewers/DocumentStoryboard.hpp"
#include "Document/Viewers/DocumentViewController.hpp"
#include "Document/Viewers/DrawingViewController.hpp"
#include "app/Drawing/DrawingTestSupport.hpp"
#include "desktop/application/NSApplication.hpp"
#include "desktop/documents/NSDocumentController.hpp"
#include "desktop/menus/NSMenu.hpp"
#include "desktop/menus/NSMenuItem.hpp"
#include "desktop/windows/NSWindow.hpp"
#include "desktop/windows/NSWindowController.hpp"

#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <cmath>
#include <gtest/gtest.h>

using namespace velmora;
using velmora::testing::side;

namespace {

// A document window with the program's menus, shown and key, the canvas
// holding the keyboard.
class DocumentWindowKeys : public ::testing::Test {
protected:
    void SetUp() override {
        registerDocumentStoryboard();
        // The menu installed before this call is held in the menu field and restored in TearDown.
        NSApplication::shared().setMainMenu(AppDelegate::makeMainMenu());
        document->setContent(LayeredCanvas::make({side, side, 1}));
        document->makeWindowControllers();
        document->showWindows();
        const auto& controller = document->windowControllers().front();
        window = controller->window()->widget();
        drawing =
            std::dynamic_pointer_cast<DocumentViewController>(controller->contentViewController())
                ->drawingViewController();
        controller->window()->makeKeyAndOrderFront();
        // Key events go to the active window, so the presses in the tests would be lost if
        // activation had not happened yet.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        drawing->viewer().setFocus();
        MainQueue::runUntilIdle();
    }
    void TearDown() override {
        document->close();
        NSApplication::shared().setMainMenu(menu);
        MainQueue::runUntilIdle();
    }
    // The transform's scale is read as the length of (a, b), which a rotation leaves unchanged.
    double scale() const {
        const auto t = drawing->displayViewModel()->transform();
        return std::hypot(t.a, t.b);
    }

    // Read when the fixture is constructed, before SetUp replaces the main menu.
    std::shared_ptr<NSMenu> menu = NSApplication::shared().mainMenu();
    std::shared_ptr<NSDocumentController> documents = std::make_shared<NSDocumentController>();
    std::shared_ptr<Document> document = std::make_shared<Document>();
    QMainWindow* window = nullptr;
    std::shared_ptr<DrawingViewController> drawing;
};

} // namespace

TEST_F(DocumentWindowKeys, ZoomAnswersThePlusKeysOfEveryLayout) {
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        double factor;
    } presses[] = {
        {Qt::Key_Equal, Qt::ControlModifier, std::sqrt(2.0)},
        // A layout with + unshifted; with Shift, the window system offers the
        // unshifted combination too.
        {Qt::Key_Plus, Qt::ControlModifier, std::sqrt(2.0)},
        {Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier, std::sqrt(2.0)},
    };
    for (const auto& p : presses) {
        // before is read again on every pass, so the presses compound: three presses end at 2√2
        // times the first scale.
        const double before = scale();
        QTest::keyClick(&drawing->viewer(), p.key, p.modifiers);
        EXPECT_NEAR(scale(), before * p.factor, 1e-9) << p.key << " " << p.modifiers;
    }
}

TEST_F(DocumentWindowKeys, AMenuClosedWithEscapeGivesTheKeysBackToTheCanvas) {
    auto* bar = window->menuBar();
    QAction* view = nullptr;
    for (QAction* action : bar->actions()) {
        // Mnemonic ampersands are removed before the comparison; if several actions match, the
        // last one wins.
        view = action->text().remove('&') == "View" ? action : view;
    }
    ASSERT_NE(view, nullptr);
    // A click on the centre of the title opens its submenu as the active popup.
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(view).center());
    auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(popup, nullptr);
    QTest::keyClick(popup, Qt::Key_Escape);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    // After Escape the focus must be back on the viewer, or the canvas would miss the shortcut
    // that follows.
    EXPECT_EQ(QApplication::focusWidget(), &drawing->viewer());
    const auto zoomIn =
        NSApplication::shared().mainMenu()->itemWithTitle("View")->submenu()->itemWithAction(
            "zoomIn:");
    EXPECT_TRUE(NSApplication::shared().validate(*zoomIn)) << "the View menu reaches the canvas";
    const double before = scale();
    QTest::keyClick(&drawing->viewer(), Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_NEAR(scale(), before * std::sqrt(2.0), 1e-9);
}
