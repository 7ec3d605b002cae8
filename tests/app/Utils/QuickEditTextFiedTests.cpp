/*
 * Tests QuickEditTextFied inside a panel that becomes key only if needed. The fixture puts the
 * field and a second QLineEdit in the panel's content view, gives the field a ranged formatter for
 * 1 to 1000, and counts beeps and editingFinished commits. The tests cover the following: taking
 * focus makes the panel key, and empty text beeps and keeps the focus both on Return and on focus
 * loss. Escape restores the earlier text and gives the keys back to the document window, a press
 * selects everything, and undo goes to the document until something is typed.
 */
#include "Utils/QuickEditTextFied.hpp"
#include "Utils/RangedBlockingNumberFormatter.hpp"
#include "desktop/dialogs/NSBeep.hpp"
#include "desktop/windows/NSPanel.hpp"
#include "desktop/windows/NSWindow.hpp"

#include <QAction>
#include <QApplication>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>
#include <gtest/gtest.h>

namespace velmora {
namespace {

class QuickEditTextFiedTest : public ::testing::Test {
protected:
    QuickEditTextFiedTest() {
        setBeepHandler([this] { ++beeps; });
        panel->setBecomesKeyOnlyIfNeeded(true);
        auto* content = new QWidget;
        auto* layout = new QVBoxLayout(content);
        field = new QuickEditTextFied;
        other = new QLineEdit;
        layout->addWidget(field);
        layout->addWidget(other);
        panel->setContentView(content);
        auto formatter = std::make_shared<RangedBlockingNumberFormatter>();
        formatter->minimum = 1;
        formatter->maximum = 1000;
        field->setFormatter(formatter);
        // Each editingFinished signal counts as one commit.
        QObject::connect(field, &QLineEdit::editingFinished, [this] { ++commits; });
        panel->orderFront();
    }
    ~QuickEditTextFiedTest() override { setBeepHandler({}); }

    // The focus is taken and events are processed before the text is set, so focus and key status
    // are settled. The counters are reset afterwards, so only what the test does next is counted.
    // The text set here does not count as typing for undo.
    void edit(const QString& text) {
        field->setFocus(Qt::MouseFocusReason);
        QApplication::processEvents();
        field->setText(text);
        beeps = 0;
        commits = 0;
    }

    std::shared_ptr<NSPanel> panel = std::make_shared<NSPanel>();
    QuickEditTextFied* field;
    QLineEdit* other;
    int beeps = 0;
    int commits = 0;
};

TEST_F(QuickEditTextFiedTest, TakingTheFocusMakesThePanelKey) {
    ASSERT_FALSE(panel->isKeyWindow());
    edit("12");
    EXPECT_TRUE(panel->isKeyWindow());
    EXPECT_TRUE(field->hasFocus());
}

TEST_F(QuickEditTextFiedTest, ReturnOnEmptyTextBeepsAndKeepsEditing) {
    edit("");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(commits, 0);
    EXPECT_TRUE(field->hasFocus());

    edit("50");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(beeps, 0);
    EXPECT_EQ(commits, 1);
    // After a successful commit the focus leaves the field.
    EXPECT_FALSE(field->hasFocus()); // a commit gives the focus up
}

TEST_F(QuickEditTextFiedTest, MovingTheFocusAwayFromEmptyTextComesBack) {
    edit("");
    // Moving the focus with a tab while the text is empty is refused: the field beeps and takes
    // the focus back.
    other->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(commits, 0);
    EXPECT_TRUE(field->hasFocus());

    edit("7");
    other->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    EXPECT_EQ(beeps, 0);
    EXPECT_TRUE(other->hasFocus());
}

TEST_F(QuickEditTextFiedTest, EscapeGivesTheTextBackTellsNobodyAndTheKeysGoToTheMainWindow) {
    auto document = std::make_shared<NSWindow>();
    document->makeKeyAndOrderFront();
    field->setText("40");
    // The field held "40" when it took the focus, and Escape returns to that text rather than to
    // the "999" set afterwards.
    edit("999");
    ASSERT_TRUE(panel->isKeyWindow());
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_EQ(field->text(), "40");
    EXPECT_EQ(commits, 0);
    EXPECT_FALSE(field->hasFocus());
    // After Escape the document window becomes key again.
    EXPECT_TRUE(document->isKeyWindow());
    document->close();
}

TEST_F(QuickEditTextFiedTest, APressSelectsTheWholeText) {
    edit("250");
    // A click near the left edge would normally place the caret; here it must select the whole
    // text instead.
    QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(2, field->height() / 2));
    EXPECT_EQ(field->selectedText(), "250");
}

// Without a formatter, Return commits even empty text and never beeps.
TEST_F(QuickEditTextFiedTest, WithoutAFormatterAnyTextEnds) {
    field->setFormatter(nullptr);
    edit("");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(beeps, 0);
    EXPECT_EQ(commits, 1);
}

TEST_F(QuickEditTextFiedTest, UndoIsTheDocumentsUntilSomethingIsTyped) {
    int documentUndos = 0;
    // This application-wide Ctrl+Z action stands for the document's undo and counts how often it
    // fires.
    QAction undo;
    undo.setShortcut(QKeySequence::Undo);
    undo.setShortcutContext(Qt::ApplicationShortcut);
    QObject::connect(&undo, &QAction::triggered, [&] { ++documentUndos; });
    panel->widget()->addAction(&undo);
    edit("12");
    // Keys are sent to the panel's window handle, so shortcut handling runs as it does for real
    // key presses.
    QWindow* keys = panel->widget()->windowHandle();
    QTest::keyClick(keys, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(documentUndos, 1) << "a field with nothing typed leaves Ctrl+Z to the document";
    QTest::keyClick(keys, Qt::Key_3);
    ASSERT_EQ(field->text().toStdString(), "123");
    QTest::keyClick(keys, Qt::Key_Z, Qt::ControlModifier);
    // The second Ctrl+Z takes back the typed "3" inside the field, and the document's undo action
    // does not fire.
    EXPECT_EQ(field->text().toStdString(), "12") << "typing is taken back first";
    EXPECT_EQ(documentUndos, 1);
    panel->widget()->removeAction(&undo);
}

} // namespace
} // namespace velmora
