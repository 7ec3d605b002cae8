#include "App/AppDelegate.hpp"
#include "Canvas/CanvasArchive.hpp"
#include "Document/Document.hpp"
#include "Document/Viewers/DocumentStoryboard.hpp"
#include "Document/Viewers/DocumentViewController.hpp"
#include "Document/Viewers/DrawingViewController.hpp"
#include "Drawing/SnapshotStore.hpp"
#include "app/Document/Viewers/DocumentWindowTestSupport.hpp"
#include "app/Drawing/DrawingTestSupport.hpp"
#include "desktop/application/NSApplication.hpp"
#include "desktop/dialogs/NSAlert.hpp"
#include "desktop/menus/NSMenu.hpp"
#include "desktop/windows/NSWindow.hpp"
#include "desktop/windows/NSWindowController.hpp"
#include "platform/desktop/events/InputTestSupport.hpp"
#include "support/MainMenuScope.hpp"
#include "support/TestResponderScope.hpp"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace velmora;
using namespace velmora::testing;

namespace {

namespace fs = std::filesystem;

// An undo store with no room in memory, its file in a folder of the test's own.
struct NoRoomInMemory {
    QTemporaryDir cache;
    std::shared_ptr<SnapshotStore> store =
        std::make_shared<SnapshotStore>(0, [this] { return std::optional(folder()); });
    fs::path folder() const { return fs::path(cache.path().toStdString()) / "Undo"; }
};

// A document of two layers shown in its window, drawn on with a pen.
struct PenOnDocument {
    std::shared_ptr<Document> document = std::make_shared<Document>();
    std::shared_ptr<RasterLayer> ink = RasterLayer::make("Ink", *asymmetricBitmap());
    std::shared_ptr<RasterLayer> top = RasterLayer::make("Top", *asymmetricBitmap());
    std::shared_ptr<LayeredCanvas> canvas = LayeredCanvas::make({side, side, 1});
    std::shared_ptr<DrawingViewController> drawing;
    std::shared_ptr<SnapshotStore> store;
    quint64 time = 1000;

    explicit PenOnDocument(std::shared_ptr<SnapshotStore> store) : store(std::move(store)) {
        registerDocumentStoryboard();
        document->versionStore = nullptr;
        canvas->setImmediateLayers({ink, top});
        canvas->setActiveLayer(ink);
        document->setContent(canvas);
        drawing = showForDrawing(*document);
        controller()->setSnapshotStore(this->store);
    }

    std::shared_ptr<DrawingController> controller() { return drawing->drawingController(); }
    UndoManager& undo() { return *document->NSDocument::undoManager(); }

    void pen(QEvent::Type type, QPointF at) {
        auto event = test::tabletEvent(type, test::pen(5), at, 0.8);
        event.setTimestamp(time += 8);
        QApplication::sendEvent(&drawing->viewer(), &event);
    }
    void settle() {
        const auto barrier = controller()->renderer()->device()->newCommandQueue()->commandBuffer();
        barrier->commit();
        barrier->waitUntilCompleted();
        MainQueue::runUntilIdle();
        QCoreApplication::processEvents();
    }
    // A short stroke at `y`, drawn until the store holds `payloads` (its
    // snapshots are kept once encoded, after its undo entry is registered).
    void stroke(double y, size_t payloads) {
        auto near = test::proximityEvent(true, test::pen(5));
        QApplication::sendEvent(QApplication::instance(), &near);
        time += 1000;
        pen(QEvent::TabletPress, {8, y});
        for (int i = 1; i <= 10; ++i) {
            pen(QEvent::TabletMove, {8.0 + 4 * i, y + (i % 3) * 2});
        }
        pen(QEvent::TabletRelease, {50, y});
        auto away = test::proximityEvent(false, test::pen(5));
        QApplication::sendEvent(QApplication::instance(), &away);
        ASSERT_TRUE(MainQueue::runUntil(
            [&] {
                drawing->canvasView()->draw();
                settle();
                return store->count() == payloads && !controller()->isDrawing() &&
                       controller()->strokesViewModel()->front() == nullptr;
            },
            std::chrono::seconds(20)));
    }
};

} // namespace

// With no room in memory every stroke's snapshots and a removed layer's archive
// go to the store's file; undo and redo bring back every state exactly from
// there, also once an entry let go has left space that another took, and
// closing the document removes the file.
TEST(UndoHistoryStore, PayloadsBeyondTheBudgetGoToAFileAndComeBackExactly) {
    NoRoomInMemory room;
    auto rig = std::make_unique<PenOnDocument>(room.store);
    auto& undo = rig->undo();
    const auto topIsBack = [&] {
        const auto layers = rig->canvas->immediateLayers();
        return layers.size() == 2 &&
               layerPixels(*std::static_pointer_cast<RasterLayer>(layers[1])) ==
                   layerPixels(*rig->top);
    };
    std::vector<Pixels> states{layerPixels(*rig->ink)};
    // A stroke, the top layer removed, two more strokes: the archive lies
    // between their snapshots in the file.
    rig->stroke(12, 2);
    states.push_back(layerPixels(*rig->ink));
    rig->canvas->removeLayer({1});
    endTurn();
    for (const double y : {30.0, 48.0}) {
        rig->stroke(y, 2 * states.size() + 1);
        states.push_back(layerPixels(*rig->ink));
    }
    for (size_t i = 1; i < states.size(); ++i) {
        ASSERT_NE(states[i], states[i - 1]);
    }
    ASSERT_EQ(room.store->count(), 7u);
    room.store->waitForMoves();
    EXPECT_EQ(room.store->bytesInMemory(), 0u);
    EXPECT_GT(room.store->bytesInFile(), 0u);
    // In the folder, yet by no name there that another program could open.
    const auto file = room.store->filePath();
    ASSERT_TRUE(file);
    const std::string target = fs::read_symlink(*file).string();
    EXPECT_TRUE(target.starts_with(room.folder().string() + "/")) << target;
    EXPECT_TRUE(target.ends_with(" (deleted)")) << target;
    EXPECT_TRUE(fs::is_empty(room.folder()));

    const auto undoStroke = [&](size_t to) {
        undo.undo();
        rig->settle();
        EXPECT_EQ(layerPixels(*rig->ink), states[to]) << "undo back to state " << to;
    };
    const auto redoStroke = [&](size_t to) {
        undo.redo();
        rig->settle();
        EXPECT_EQ(layerPixels(*rig->ink), states[to]) << "redo to state " << to;
    };
    undoStroke(2);
    undoStroke(1);
    // The removal undone lets its archive go; redone, it archives the layer
    // again into the space left.
    undo.undo();
    rig->settle();
    EXPECT_TRUE(topIsBack());
    undo.redo();
    rig->settle();
    room.store->waitForMoves();
    EXPECT_EQ(room.store->count(), 7u);
    EXPECT_EQ(room.store->bytesInMemory(), 0u);
    redoStroke(2);
    redoStroke(3);
    undoStroke(2);
    undoStroke(1);
    undo.undo();
    rig->settle();
    EXPECT_TRUE(topIsBack());
    undoStroke(0);
    // And forward again, every snapshot read back once more.
    redoStroke(1);
    undo.redo();
    rig->settle();
    EXPECT_EQ(rig->canvas->immediateLayers().size(), 1u);
    redoStroke(2);
    redoStroke(3);

    rig->document->close();
    rig = nullptr;
    MainQueue::runUntilIdle();
    EXPECT_EQ(room.store->count(), 0u);
    EXPECT_FALSE(room.store->filePath());
    EXPECT_TRUE(fs::is_empty(room.folder()));
    EXPECT_FALSE(fs::is_symlink(*file) &&
                 fs::read_symlink(*file).string().starts_with(room.folder().string()))
        << "the file is still open";
}

// When the file cannot give back what the newest step needs (cut short, as an
// I/O error would leave it, or written over), Ctrl+Z shows one alert and
// changes nothing, also when the step removed two layers and only the archive
// of one is lost (the other comes back first, then goes again); that step and
// those before it leave the history, and the program goes on: a new stroke
// undoes as ever, and the document saves what it shows.
TEST(UndoHistoryStore, AnUndoWhoseDataCannotBeReadBackChangesNothingAndIsToldOnce) {
    const test::MainMenuScope menu(AppDelegate::makeMainMenu());
    const struct {
        const char* newest;
        bool removal, writtenOver;
    } cases[] = {{"a stroke", false, false},
                 {"two layers' removal", true, false},
                 {"a stroke, its data written over", false, true}};
    for (const auto& [newest, removal, writtenOver] : cases) {
        SCOPED_TRACE(newest);
        NoRoomInMemory room;
        auto rig = std::make_unique<PenOnDocument>(room.store);
        const auto window = rig->document->windowControllers().front()->window();
        window->makeKeyAndOrderFront();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window->widget()));
        rig->drawing->viewer().setFocus();
        rig->stroke(12, 2);
        rig->stroke(30, 4);
        if (removal) {
            // The strokes' payloads reach the file on the store's queue, maybe
            // after the strokes settled: a budget raised first would keep them
            // in memory and send them, not the first archive, to the file.
            room.store->waitForMoves();
            rig->canvas->insertLayer(RasterLayer::make("Over", *asymmetricBitmap()), {2});
            endTurn();
            room.store->setBudget(size_t(1) << 30);
            rig->canvas->removeLayer({2});
            rig->canvas->removeLayer({1});
            endTurn();
            // The first archive to the file, the second, undone first, in memory.
            room.store->setBudget(room.store->bytesInMemory() - 1);
        }
        room.store->waitForMoves();
        ASSERT_EQ(room.store->bytesInMemory() > 0, removal);
        const Pixels shown = layerPixels(*rig->ink);
        const auto layers = rig->canvas->immediateLayers();
        const auto file = *room.store->filePath();
        if (writtenOver) {
            std::ofstream(file, std::ios::in | std::ios::out | std::ios::binary)
                << std::string(fs::file_size(file), '\0');
        } else {
            ASSERT_EQ(::truncate(file.c_str(), 0), 0);
        }

        std::vector<std::string> alerts;
        {
            const test::TestResponderScope<NSAlert> answer([&](const NSAlert& alert) {
                alerts.push_back(alert.messageText);
                return NSAlertFirstButtonReturn;
            });
            QTest::keyClick(&rig->drawing->viewer(), Qt::Key_Z, Qt::ControlModifier);
            rig->settle();
        }
        EXPECT_EQ(alerts, std::vector<std::string>{"The step could not be undone."});
        EXPECT_EQ(layerPixels(*rig->ink), shown);
        EXPECT_EQ(rig->canvas->immediateLayers(), layers);
        EXPECT_FALSE(rig->undo().canUndo());
        EXPECT_FALSE(rig->undo().canRedo());
        EXPECT_EQ(room.store->count(), 0u) << "the dropped steps let their payloads go";

        rig->stroke(48, 2);
        EXPECT_NE(layerPixels(*rig->ink), shown);
        QTest::keyClick(&rig->drawing->viewer(), Qt::Key_Z, Qt::ControlModifier);
        rig->settle();
        EXPECT_EQ(layerPixels(*rig->ink), shown);

        const fs::path saved = room.folder().parent_path() / "Saved.velmora";
        rig->document->setFileURL(URL::fileURL(saved, false));
        rig->document->setFileType("com.tovik.velmora-image");
        ASSERT_TRUE(rig->document->saveDocument());
        const auto read = CanvasArchive::readCanvas(SharedBytes::readFile(saved));
        ASSERT_EQ(read->immediateLayers().size(), layers.size());
        EXPECT_EQ(layerPixels(*std::static_pointer_cast<RasterLayer>(read->immediateLayers()[0])),
                  shown);
        rig->document->close();
        rig = nullptr;
        MainQueue::runUntilIdle();
    }
}

// A step whose data reads back whole but is no picture shows so only after
// the key's undo or redo has been counted (the decoding runs on): the document
// is then as edited as before the key, and closing asks only then: after the
// undo of a stroke, not after the redo of one undone.
TEST(UndoHistoryStore, AStepWhoseDataDoesNotDecodeLeavesTheDocumentAsEditedAsItWas) {
    const test::MainMenuScope menu(AppDelegate::makeMainMenu());
    for (const bool redo : {false, true}) {
        SCOPED_TRACE(redo ? "redo" : "undo");
        NoRoomInMemory room;
        auto rig = std::make_unique<PenOnDocument>(room.store);
        const auto window = rig->document->windowControllers().front()->window();
        window->makeKeyAndOrderFront();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window->widget()));
        auto& viewer = rig->drawing->viewer();
        viewer.setFocus();
        rig->stroke(12, 2);
        if (redo) {
            QTest::keyClick(&viewer, Qt::Key_Z, Qt::ControlModifier);
            rig->settle();
        }
        const bool edited = rig->document->isDocumentEdited();
        ASSERT_EQ(edited, !redo);
        room.store->waitForMoves();
        const auto file = *room.store->filePath();
        std::ofstream(file, std::ios::in | std::ios::out | std::ios::binary)
            << std::string(fs::file_size(file), '\0');

        std::vector<std::string> alerts;
        const test::TestResponderScope<NSAlert> answer([&](const NSAlert& alert) {
            alerts.push_back(alert.messageText);
            return alert.buttonTitles().size() == 3 ? NSAlertThirdButtonReturn // Cancel
                                                    : NSAlertFirstButtonReturn;
        });
        QTest::keyClick(&viewer, Qt::Key_Z,
                        redo ? Qt::ControlModifier | Qt::ShiftModifier : Qt::ControlModifier);
        rig->settle();
        std::vector<std::string> told{redo ? "The step could not be redone."
                                           : "The step could not be undone."};
        ASSERT_EQ(alerts, told);
        EXPECT_EQ(rig->document->isDocumentEdited(), edited);
        QTest::keyClick(&viewer, Qt::Key_W, Qt::ControlModifier);
        MainQueue::runUntilIdle();
        if (edited) {
            told.push_back("Do you want to save the changes made to the document \"" +
                           rig->document->displayName() + "\"?");
        }
        EXPECT_EQ(alerts, told);
        EXPECT_EQ(window->isVisible(), edited);
        rig->document->close();
        rig = nullptr;
        MainQueue::runUntilIdle();
    }
}
