/*
 * Tests the brush presets panel. It is a table of BrushStore brushes shown through BrushListModel,
 * with a segmented control whose segment 0 adds a brush and segment 1 deletes one. Rows can be
 * reordered by drag and drop and renamed in place, and the selection follows the current tool's
 * saved brush. The fixture fills a store in a fresh temporary folder with brushes A to D, swaps
 * the delete confirmation for a callback that records the name and returns answer, and loads the
 * view. Helpers read row names from the model, map a row to its stored brush, and count brush
 * files. Several tests show the panel in real windows and drive it with synthesized mouse and key
 * events.
 */
#include "Brushes/DrawingSettings.hpp"
#include "UtilityPanels/Tools/BrushListModel.hpp"
#include "UtilityPanels/Tools/BrushTableView.hpp"
#include "UtilityPanels/Tools/ToolsPresetsViewController.hpp"
#include "UtilityPanels/Tools/ToolsPresetsWindowController.hpp"
#include "UtilityPanels/UtilityPanelStoryboards.hpp"
#include "desktop/controls/NSSegmentedControl.hpp"
#include "desktop/dialogs/NSAlert.hpp"
#include "desktop/windows/NSPanel.hpp"
#include "desktop/windows/NSStoryboard.hpp"
#include "desktop/windows/NSWindow.hpp"
#include "support/TestResponderScope.hpp"

#include <QApplication>
#include <QLineEdit>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <filesystem>
#include <gtest/gtest.h>

namespace velmora {
namespace {

namespace fs = std::filesystem;

class ToolsPresetsTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings.setUsingStylusEraser(false);
        settings.setPersistentTool(DrawingTool::brush);
        // Each fixture gets a new QTemporaryDir, so the store's folder starts with no brushes but
        // these four.
        auto store = std::make_unique<BrushStore>(std::nullopt, URL::fileURL(folder, true));
        for (const char* name : {"A", "B", "C", "D"}) {
            Brush brush;
            brush.name = name;
            // Each brush is added at the current count, which appends it and gives the order A, B,
            // C, D.
            store->add(brush, store->brushesOrder().size());
        }
        panel = std::make_shared<ToolsPresetsViewController>(std::move(store));
        // Replacing the alert keeps deletes from blocking on a modal dialog; asked records each
        // name the panel asked about.
        panel->askConfirmationToDeleteBrush = [this](const std::string& name) {
            asked.push_back(name);
            return answer;
        };
        panel->loadViewIfNeeded();
    }
    // Some tests switch to the eraser, and the singleton outlives the fixture, so the brush tool
    // is made current again.
    void TearDown() override { settings.setPersistentTool(DrawingTool::brush); }

    std::vector<std::string> names() {
        std::vector<std::string> result;
        for (int row = 0; row < panel->model().rowCount(); ++row) {
            result.push_back(panel->model().index(row, 0).data().toString().toStdString());
        }
        return result;
    }
    // A row index goes through brushesOrder to a UUID, which is then looked up in the brushes map;
    // at() throws on a missing UUID.
    const Brush& brushAt(int row) {
        return panel->brushStore()
            .brushes()
            .at(panel->brushStore().brushesOrder()[std::size_t(row)])
            .brush;
    }
    // mimeData hands back a newly allocated object, which the unique_ptr then owns.
    std::unique_ptr<QMimeData> dragOf(int row) {
        return std::unique_ptr<QMimeData>(panel->model().mimeData({panel->model().index(row, 0)}));
    }
    std::size_t fileCount() {
        // Each stored brush is one entry in the folder, so deletes and renames can be checked on
        // disk.
        return std::size_t(std::distance(fs::directory_iterator(folder), {}));
    }

    QTemporaryDir temporary;
    // temporary is declared before folder, so it is built first; this initializer reads its path.
    fs::path folder = fs::path(temporary.path().toStdString()) / "Brushes";
    DrawingSettings& settings = DrawingSettings::shared();
    std::shared_ptr<ToolsPresetsViewController> panel;
    std::vector<std::string> asked;
    bool answer = true;
};

// The drag payload is the brush's UUID string under the "Velmora.Brush" type. A drop onto a row
// (row -1 with a valid parent) is refused, while a drop between rows (row 2, no parent) is
// accepted.
TEST_F(ToolsPresetsTest, RowsAreDroppedBetweenRowsOnly) {
    BrushListModel& model = panel->model();
    const auto drag = dragOf(0);
    EXPECT_EQ(drag->data("Velmora.Brush").toStdString(), brushAt(0).uuid.uuidString());
    // Onto a row: refused while dragging.
    EXPECT_FALSE(model.canDropMimeData(drag.get(), Qt::CopyAction, -1, -1, model.index(2, 0)));
    EXPECT_TRUE(model.canDropMimeData(drag.get(), Qt::CopyAction, 2, 0, {}));
    // Above itself or above the next row: nothing moves.
    for (int row : {0, 1}) {
        EXPECT_FALSE(model.dropMimeData(drag.get(), Qt::CopyAction, row, 0, {})) << row;
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "B", "C", "D"}));
    // Row 0 above row 3 goes to position 2; below the last row to the end.
    EXPECT_TRUE(model.dropMimeData(drag.get(), Qt::CopyAction, 3, 0, {}));
    EXPECT_EQ(names(), (std::vector<std::string>{"B", "C", "A", "D"}));
    // Row 0 is now B, and row -1 with no parent means the end: C, A, D, B.
    EXPECT_TRUE(model.dropMimeData(dragOf(0).get(), Qt::CopyAction, -1, -1, {}));
    EXPECT_EQ(names(), (std::vector<std::string>{"C", "A", "D", "B"}));
    // Texts that name no brush are refused.
    QMimeData stranger;
    stranger.setData("Velmora.Brush", "not a uuid");
    EXPECT_FALSE(model.dropMimeData(&stranger, Qt::CopyAction, 0, 0, {}));
    stranger.setData("Velmora.Brush", QByteArray::fromStdString(UUID().uuidString()));
    EXPECT_FALSE(model.dropMimeData(&stranger, Qt::CopyAction, 0, 0, {}));
}

// The same rules are checked through a real drag in the table view. A point at a row's middle is a
// drop onto the row and must be refused; a point one pixel below its top is a drop between rows
// and must move the brush.
TEST_F(ToolsPresetsTest, RowsDraggedWithThePointerMoveBetweenRowsOnly) {
    struct Case {
        const char* name;
        int row;     // the row dragged
        int target;  // the row dropped at
        bool middle; // onto the row's middle, else just below its top
        bool accepted;
        std::vector<std::string> order;
    };
    const Case cases[] = {
        {"onto the middle of a row", 0, 2, true, false, {"A", "B", "C", "D"}},
        {"onto the middle of the last row", 1, 3, true, false, {"A", "B", "C", "D"}},
        {"above a row", 0, 3, false, true, {"B", "C", "A", "D"}},
    };
    // A shown window gives the table real geometry for visualRect and for mouse events.
    auto window = std::make_shared<NSPanel>(CGRect{{0, 0}, {240, 300}});
    window->setContentView(panel->view());
    window->orderFront();
    QApplication::processEvents();
    BrushTableView& table = *panel->tableView;
    QWidget* viewport = table.viewport();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QRect from = table.visualRect(panel->model().index(c.row, 0));
        const QRect target = table.visualRect(panel->model().index(c.target, 0));
        // The point sits 4 pixels in from the row's left edge, at either the row's vertical centre
        // or one pixel below its top.
        const QPoint to(target.left() + 4, c.middle ? target.center().y() : target.top() + 1);
        bool dragged = false, accepted = false;
        Qt::DropAction shown = Qt::IgnoreAction;
        // The offscreen platform ends a drag at once: while the table's drag
        // is under way its viewport gets the drag events a pointer would send.
        table.draggingSessionWillBegin = [&](const QMimeData& data, Qt::DropActions actions) {
            dragged = true;
            QDragEnterEvent enter(to - QPoint(0, 1), actions, &data, Qt::LeftButton, {});
            QApplication::sendEvent(viewport, &enter);
            QDragMoveEvent move(to, actions, &data, Qt::LeftButton, {});
            QApplication::sendEvent(viewport, &move);
            accepted = move.isAccepted();
            shown = move.dropAction();
            // Delivered even when refused: the drop must refuse it too.
            QDropEvent drop(to, actions, &data, Qt::LeftButton, {});
            QApplication::sendEvent(viewport, &drop);
        };
        const QPoint start = from.center();
        // Moving 20 pixels with the button held passes Qt's start-drag distance, which starts the
        // drag and runs the callback above.
        QTest::mousePress(viewport, Qt::LeftButton, {}, start);
        QTest::mouseMove(viewport, start + QPoint(0, 2));
        QTest::mouseMove(viewport, start + QPoint(0, 20));
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, start + QPoint(0, 20));
        QApplication::processEvents();
        EXPECT_TRUE(dragged);
        EXPECT_EQ(accepted, c.accepted);
        // The shown action is only checked when the move was accepted; a refused move has no
        // meaningful action.
        if (c.accepted) {
            EXPECT_EQ(shown, Qt::MoveAction);
        }
        // The order is checked whether or not the drop was accepted, so a refused drop must also
        // leave the rows unchanged.
        EXPECT_EQ(names(), c.order);
    }
    window->close();
}

// The panel becomes key only if needed, while a separate document window holds the keys and a line
// edit. The double-click opens a name editor, and the typed keys must reach the brush even though
// the panel never took the key window.
TEST_F(ToolsPresetsTest, ANameTypedWhileAnotherWindowIsKeyReachesTheBrush) {
    auto window = std::make_shared<NSPanel>(CGRect{{300, 0}, {240, 300}});
    window->setBecomesKeyOnlyIfNeeded(true);
    window->setContentView(panel->view());
    window->orderFront();
    auto document = std::make_shared<NSWindow>();
    // This line edit would receive any keys that escape the editor; it must stay empty.
    auto* stray = new QLineEdit;
    document->setContentView(stray);
    document->makeKeyAndOrderFront();
    QApplication::processEvents();
    ASSERT_EQ(QGuiApplication::focusWindow(), document->widget()->windowHandle());

    const QRect row = panel->tableView->visualRect(panel->model().index(1, 0));
    QTest::mouseDClick(window->widget()->windowHandle(), Qt::LeftButton, {},
                       panel->tableView->viewport()->mapTo(window->widget(), row.center()));
    QApplication::processEvents();
    // The keys go where the window system sends them: to the key window.
    QWindow* keys = QGuiApplication::focusWindow();
    // Iterating the std::string sends only 'I', 'n' and 'k', with no terminating character.
    for (const char key : std::string("Ink")) {
        QTest::keyClick(keys, key);
    }
    QTest::keyClick(keys, Qt::Key_Return);
    QApplication::processEvents();
    // The edit over, the keys are the document window's again.
    EXPECT_TRUE(document->isKeyWindow());
    // Row 1 was B, so only B is renamed.
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "Ink", "C", "D"}));
    EXPECT_TRUE(stray->text().isEmpty());
    window->close();
    document->close();
}

// Qt's warnings and worse, while it lives.
class QtMessages {
public:
    // The previous handler is kept and put back on destruction, so a nested instance restores
    // handlers in reverse order.
    QtMessages() { previous_ = qInstallMessageHandler(&record); }
    ~QtMessages() { qInstallMessageHandler(previous_); }
    // A function-local static is used because record, a plain function pointer, has no instance.
    // The list is shared by all instances and is never cleared here, so callers clear it.
    static std::vector<std::string>& recorded() {
        static std::vector<std::string> messages;
        return messages;
    }

private:
    static void record(QtMsgType type, const QMessageLogContext&, const QString& message) {
        // Debug and info messages are dropped; warnings, critical and fatal messages are recorded.
        if (type != QtDebugMsg && type != QtInfoMsg) {
            recorded().push_back(message.toStdString());
        }
    }
    QtMessageHandler previous_ = nullptr;
};

TEST_F(ToolsPresetsTest, RenamingWithReturnCommitsOnceAndQtHasNothingToSay) {
    auto window = std::make_shared<NSPanel>(CGRect{{300, 0}, {240, 300}});
    window->setContentView(panel->view());
    window->makeKeyAndOrderFront();
    // The wait for activation and the clearing of the list come before the capture starts, so
    // messages from showing the window are not counted.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window->widget()));
    QtMessages messages;
    QtMessages::recorded().clear();
    const QRect row = panel->tableView->visualRect(panel->model().index(2, 0));
    // Row 2 is C, so a successful edit renames C to Chalk and leaves the other rows as they were.
    QTest::mouseDClick(window->widget()->windowHandle(), Qt::LeftButton, {},
                       panel->tableView->viewport()->mapTo(window->widget(), row.center()));
    QApplication::processEvents();
    QWindow* keys = QGuiApplication::focusWindow();
    ASSERT_NE(keys, nullptr);
    for (const char key : std::string("Chalk")) {
        QTest::keyClick(keys, key);
    }
    QTest::keyClick(keys, Qt::Key_Return);
    QApplication::processEvents(); // a queued commit would come now
    // Running pending DeferredDelete events destroys an editor released with deleteLater, so the
    // findChildren check below sees whether it really closed.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "B", "Chalk", "D"}));
    EXPECT_TRUE(panel->tableView->findChildren<QLineEdit*>().isEmpty()) << "the editor closed";
    EXPECT_EQ(QtMessages::recorded(), std::vector<std::string>{});
    window->close();
}

// Selecting row 2 makes C the base brush, and the live brush's size is then changed without
// touching the stored C. New inserts a copy of the live brush named "New Brush" right after the
// selection, with a new UUID, selects it and makes it the base brush.
TEST_F(ToolsPresetsTest, NewAddsACopyOfTheLiveBrushAfterTheSelection) {
    panel->selectRow(2);
    EXPECT_EQ(settings.baseBrush().name, "C");
    settings.modifyLiveBrush([](Brush& brush) { brush.size = 321; });
    panel->segmentedControl->performClick(0);
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "B", "C", "New Brush", "D"}));
    EXPECT_EQ(panel->selectedRow(), 3);
    EXPECT_EQ(brushAt(3).size, 321);
    EXPECT_NE(brushAt(3).uuid, brushAt(2).uuid);
    EXPECT_EQ(settings.baseBrush().uuid, brushAt(3).uuid);

    // With no selection, delete is disabled and New inserts at the top.
    panel->tableView->clearSelection();
    EXPECT_FALSE(panel->segmentedControl->isEnabled(1));
    panel->segmentedControl->performClick(0);
    EXPECT_EQ(names().front(), "New Brush");
    EXPECT_EQ(panel->selectedRow(), 0);
}

// A refused confirmation leaves the rows, the files on disk and the selection unchanged. An
// accepted one deletes D's file and selects the row before it, 2. Deleting row 0 has no row before
// it, so row 0, now B, is selected.
TEST_F(ToolsPresetsTest, DeleteAsksThenSelectsTheRowBefore) {
    panel->selectRow(3);
    answer = false;
    const std::size_t files = fileCount();
    panel->segmentedControl->performClick(1);
    EXPECT_EQ(asked, std::vector<std::string>{"D"});
    EXPECT_EQ(names().size(), 4u);
    EXPECT_EQ(fileCount(), files);
    EXPECT_EQ(panel->selectedRow(), 3);

    answer = true;
    panel->segmentedControl->performClick(1);
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(fileCount(), files - 1);
    EXPECT_EQ(panel->selectedRow(), 2);
    panel->selectRow(0);
    panel->segmentedControl->performClick(1);
    EXPECT_EQ(names(), (std::vector<std::string>{"B", "C"}));
    EXPECT_EQ(panel->selectedRow(), 0);
}

TEST_F(ToolsPresetsTest, TheSavedBrushOfTheToolIsSelected) {
    // Selecting row 1 makes B the brush tool's base brush.
    panel->selectRow(1);
    EXPECT_EQ(settings.baseBrush().name, "B");
    // The eraser's saved brush is not in the library: row 0 becomes it.
    settings.setPersistentTool(DrawingTool::eraser);
    EXPECT_EQ(panel->selectedRow(), 0);
    EXPECT_EQ(settings.baseBrush().name, "A");
    // Setting the eraser's base brush to a stored brush selects its row while the eraser is
    // current. Switching back to the brush tool selects B again, so each tool keeps its own brush.
    settings.setBaseBrush(brushAt(2));
    EXPECT_EQ(panel->selectedRow(), 2);
    settings.setPersistentTool(DrawingTool::brush);
    EXPECT_EQ(panel->selectedRow(), 1);
}

// Renaming updates the row shown. A second rename to the same name leaves the file count and the
// file's write time unchanged. An unknown UUID changes nothing.
TEST_F(ToolsPresetsTest, RenamingGoesToTheStoredBrush) {
    const UUID uuid = brushAt(1).uuid;
    panel->renameBrush(uuid, "Renamed");
    EXPECT_EQ(names()[1], "Renamed");
    const auto written = fs::last_write_time(panel->brushStore().brushes().at(uuid).url.path());
    const std::size_t files = fileCount();
    panel->renameBrush(uuid, "Renamed");
    EXPECT_EQ(fileCount(), files);
    EXPECT_EQ(fs::last_write_time(panel->brushStore().brushes().at(uuid).url.path()), written);
    panel->renameBrush(UUID(), "Ghost"); // a deleted brush: nothing happens
    EXPECT_EQ(names().size(), 4u);
}

// The editor is made for row 2, which is C, and then C is dropped at the top. setModelData is
// still given the old row-2 index, yet it renames C, so the editor stays tied to its brush and not
// to a row number.
TEST_F(ToolsPresetsTest, ARowEditorRenamesTheBrushOfItsRowWhenMade) {
    QAbstractItemDelegate* delegate = panel->tableView->itemDelegate();
    const QModelIndex row2 = panel->model().index(2, 0);
    std::unique_ptr<QWidget> editor(delegate->createEditor(panel->tableView->viewport(), {}, row2));
    auto* cell = dynamic_cast<QLineEdit*>(editor.get());
    ASSERT_TRUE(cell);
    delegate->setEditorData(cell, row2);
    EXPECT_EQ(cell->text(), "C");
    // The rows move under the editor: the name still goes to "C".
    panel->model().dropMimeData(dragOf(2).get(), Qt::CopyAction, 0, 0, {});
    cell->setText("Charcoal");
    delegate->setModelData(cell, &panel->model(), row2);
    EXPECT_EQ(names(), (std::vector<std::string>{"Charcoal", "A", "B", "D"}));
}

// The test responder answers the alert in place of a modal dialog and records its texts. Cancel is
// the first button and "Delete Brush" the second, so returning first + 1 confirms the delete and
// returning the first button refuses it.
TEST(ToolsPresetsPanelTest, TheDeleteAlertNamesTheBrushAndDefaultsToCancel) {
    std::vector<std::string> texts;
    const test::TestResponderScope<NSAlert> answer([&](const NSAlert& alert) {
        texts = alert.buttonTitles();
        // The message and informative texts are put ahead of the button titles, so one vector
        // comparison checks all four.
        texts.insert(texts.begin(), {alert.messageText, alert.informativeText});
        return NSModalResponse(NSAlertFirstButtonReturn + 1);
    });
    ToolsPresetsViewController panel(std::make_unique<BrushStore>(
        std::nullopt, URL::fileURL(QTemporaryDir().path().toStdString(), true)));
    EXPECT_TRUE(panel.askConfirmationToDeleteBrush("Ink"));
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "Do you want to permanently delete the brush \"Ink\"?",
                         "This action cannot be undone.", "Cancel", "Delete Brush"}));
    NSAlert::setTestResponder([](const NSAlert&) { return NSAlertFirstButtonReturn; });
    EXPECT_FALSE(panel.askConfirmationToDeleteBrush("Ink"));
}

// XDG_DATA_HOME is pointed at a temporary folder, so the store made by the storyboard resolves its
// user folder to <data>/velmora/Brushes. The old value is put back at the end.
TEST(ToolsPresetsPanelTest, TheStoryboardBuildsThePanelOverTheUsersLibrary) {
    QTemporaryDir data;
    const QByteArray old = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    registerUtilityPanelStoryboards();
    auto controller = NSStoryboard::instantiateController<ToolsPresetsWindowController>(
        "Tools Presets", "PresetsPanel");
    auto panel =
        std::dynamic_pointer_cast<ToolsPresetsViewController>(controller->contentViewController());
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->brushStore().userBrushesDirUrl().path(),
              (fs::path(data.path().toStdString()) / "velmora" / "Brushes").string());
    EXPECT_EQ(controller->window()->title(), "Brush Presets");
    qputenv("XDG_DATA_HOME", old);
}

} // namespace
} // namespace velmora
