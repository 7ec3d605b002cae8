/*
 * Tests for the layers panel controller. PanelRig opens documents with their own window
 * controllers, registers them with the shared document controller, and posts the main window
 * notification so the panel's front document tracker picks each one up. The tests cover the add,
 * group and delete segments, where new layers are placed, drops of dragged rows and image files,
 * and following only the front document. They also cover row widgets made only when shown, real
 * pointer drags through the window, and clicks on rows and names. modelShape lists the canvas
 * bottom up and outlineShape the outline top down, so "Background A G[x y] B" shows as "B G[y x] A
 * Background".
 */
#include "Document/Document.hpp"
#include "Document/DocumentController.hpp"
#include "Document/FrontDocumentController.hpp"
#include "LayersTestSupport.hpp"
#include "UtilityPanels/Layers/IndexPathCoding.hpp"
#include "UtilityPanels/Layers/LayerItemView.hpp"
#include "UtilityPanels/Layers/LayersViewController.hpp"
#include "UtilityPanels/Layers/LayersWindowController.hpp"
#include "UtilityPanels/UtilityPanelStoryboards.hpp"
#include "desktop/base/NotificationCenter.hpp"
#include "desktop/controls/NSSegmentedControl.hpp"
#include "desktop/documents/NSDocumentController.hpp"
#include "desktop/windows/NSPanel.hpp"
#include "desktop/windows/NSStoryboard.hpp"
#include "desktop/windows/NSWindow.hpp"
#include "desktop/windows/NSWindowController.hpp"
#include "foundation/MainQueue.hpp"

#include <QApplication>
#include <QImage>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QWindow>
#include <gtest/gtest.h>

namespace velmora {
namespace {

using testing::LayerTreeFixture;
using testing::modelShape;
using testing::outlineShape;

// Builds on the fixture's layer tree and loads the panel's view at construction. The destructor
// closes every document it opened and drains the main queue before the rig goes.
struct PanelRig : LayerTreeFixture {
    std::shared_ptr<DocumentController> controller = std::make_shared<DocumentController>();
    FrontDocumentController tracker;
    std::shared_ptr<LayersViewController> panel = std::make_shared<LayersViewController>(&tracker);
    std::vector<std::shared_ptr<Document>> documents;

    PanelRig() { panel->loadViewIfNeeded(); }
    ~PanelRig() {
        for (const auto& document : documents) {
            document->close();
        }
        MainQueue::runUntilIdle();
    }

    // A document in front of the others, showing `content`.
    std::shared_ptr<Document> open(std::optional<Document::Content> content) {
        auto document = std::make_shared<Document>();
        document->setContent(std::move(content));
        const auto window = std::make_shared<NSWindowController>(std::make_shared<NSWindow>());
        document->addWindowController(window);
        NSDocumentController::shared().addDocument(document);
        window->showWindow();
        // Posting the main window notification after the window is shown is what makes the panel
        // take this document as the front one.
        NotificationCenter::defaultCenter().post(std::string(mainWindowChangedNotification));
        documents.push_back(document);
        return document;
    }
    std::shared_ptr<Document> openCanvas() { return open(Document::Content(canvas)); }

    // The adapter is null while the front document has no layered canvas, so tree() is only used
    // after a canvas is open.
    LayerTreeController& tree() { return panel->adapter()->treeController(); }
    // Segment 0 adds a layer, 1 adds a group and 2 deletes the active layer, as the tests below
    // show.
    std::vector<bool> segments() {
        return {panel->layerControls->isEnabled(0), panel->layerControls->isEnabled(1),
                panel->layerControls->isEnabled(2)};
    }
    // The drag of a row as the outline starts it.
    std::unique_ptr<QMimeData> drag(const std::shared_ptr<Layer>& layer) {
        // The panel is told first which layer is being dragged; drops are then accepted only for
        // that layer. The mime data comes from the layer's own model index.
        panel->draggingSessionWillBegin(layer);
        const QModelIndex index = tree().modelIndex(*tree().indexPath(*layer));
        return std::unique_ptr<QMimeData>(tree().mimeData({index}));
    }
    bool drop(const QMimeData& data, int row, const std::shared_ptr<Layer>& into = nullptr) {
        // row counts in outline order among the children of into, or of the root when into is
        // null.
        const QModelIndex parent =
            into ? tree().modelIndex(*tree().indexPath(*into)) : QModelIndex();
        return tree().dropMimeData(&data, Qt::MoveAction, row, 0, parent);
    }
};

TEST(LayersPanel, SegmentsNeedALayeredCanvas) {
    PanelRig rig;
    // With no document all segments are off, and pressing one changes nothing, as the unchanged
    // shape checked later shows.
    EXPECT_EQ(rig.segments(), std::vector<bool>({false, false, false}));
    rig.panel->layerControlPressed(0);
    rig.openCanvas();
    EXPECT_EQ(modelShape(*rig.canvas), "Background A G[x y] B");
    EXPECT_EQ(rig.segments(), std::vector<bool>({true, true, true}));
    EXPECT_EQ(outlineShape(*rig.panel->outlineView->model()), "B G[y x] A Background");

    // A front document without a layered canvas shows nothing.
    rig.open(std::nullopt);
    EXPECT_EQ(rig.segments(), std::vector<bool>({false, false, false}));
    EXPECT_EQ(rig.panel->adapter(), nullptr);
    EXPECT_EQ(rig.panel->outlineView->model(), nullptr);
    rig.panel->layerControlPressed(1);
    EXPECT_EQ(modelShape(*rig.canvas), "Background A G[x y] B");
}

TEST(LayersPanel, NewLayersAreNumberedAndGoAboveTheSelection) {
    PanelRig rig;
    // The tree is cut to Background and G[x y], four layers in all.
    rig.canvas->setImmediateLayers({rig.background, rig.g});
    rig.openCanvas();
    rig.canvas->setActiveLayer(rig.g);
    // With four layers the new one is named Layer 5; it goes just above the active G and becomes
    // active. Its outline path is {0}, the top row.
    rig.panel->layerControlPressed(0);
    EXPECT_EQ(modelShape(*rig.canvas), "Background G[x y] Layer 5");
    EXPECT_EQ(rig.canvas->activeLayer()->name(), "Layer 5");
    EXPECT_EQ(rig.tree().selectionIndexPath(), IndexPath({0}));

    rig.canvas->setActiveLayer(rig.x);
    // With x active, Group 6 goes just above x inside G; segment 2 then deletes that group, which
    // is now active.
    rig.panel->layerControlPressed(1);
    EXPECT_EQ(modelShape(*rig.canvas), "Background G[x Group 6[] y] Layer 5");
    rig.panel->layerControlPressed(2);
    EXPECT_EQ(modelShape(*rig.canvas), "Background G[x y] Layer 5");
    EXPECT_EQ(outlineShape(rig.tree()), "Layer 5 G[y x] Background");

    // With no active layer delete is off, and a new layer goes to the top; with five layers again,
    // it is named Layer 6.
    rig.canvas->setActiveLayer(nullptr);
    EXPECT_FALSE(rig.panel->layerControls->isEnabled(2));
    rig.panel->layerControlPressed(0);
    EXPECT_EQ(modelShape(*rig.canvas), "Background G[x y] Layer 5 Layer 6") << "at the top";
}

TEST(LayersPanel, DropsBetweenRowsMoveTheDraggedLayer) {
    struct Case {
        const char* name;
        const char* dragged;
        int row;
        const char* into;
        bool accepted;
        const char* shape;
    };
    // Outline: B G[y x] A Background.
    const Case cases[] = {
        {"above the first row", "Background", 0, nullptr, true, "A G[x y] B Background"},
        {"into a group", "B", 1, "G", true, "Background A G[x B y]"},
        {"out of a group, to the bottom", "x", 4, nullptr, true, "x Background A G[y] B"},
        {"just above itself", "A", 2, nullptr, false, "Background A G[x y] B"},
        {"just below itself", "A", 3, nullptr, false, "Background A G[x y] B"},
        {"into itself", "G", 0, "G", false, "Background A G[x y] B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PanelRig rig;
        rig.openCanvas();
        const auto layer = [&](const std::string& name) -> std::shared_ptr<Layer> {
            for (const auto& l : rig.canvas->layerTree()->flattenedValues()) {
                if (l->name() == name) {
                    return l;
                }
            }
            return nullptr;
        };
        const auto data = rig.drag(layer(c.dragged));
        ASSERT_NE(data, nullptr);
        // A drop onto a row itself, row -1 with that row as parent, is refused; only drops between
        // rows are taken.
        EXPECT_FALSE(rig.tree().canDropMimeData(data.get(), Qt::MoveAction, -1, 0,
                                                rig.tree().modelIndex({1})))
            << "onto a row";
        EXPECT_EQ(rig.drop(*data, c.row, c.into ? layer(c.into) : nullptr), c.accepted);
        EXPECT_EQ(modelShape(*rig.canvas), c.shape);
        // The panel's outline after each drop matches a fresh adapter over the same canvas, so the
        // outline kept up with the change.
        EXPECT_EQ(outlineShape(rig.tree()),
                  outlineShape(CanvasTreeAdapter::make(rig.canvas)->treeController()));
    }
}

TEST(LayersPanel, OnlyThePanelsOwnDragOfThatLayerMoves) {
    PanelRig rig;
    rig.openCanvas();
    const auto data = rig.drag(rig.a);
    // The drag's data is A's model index path, [1], as JSON.
    EXPECT_EQ(data->data(LayersViewController::layerPasteboardType).toStdString(), "[1]");
    // A path naming another layer, or one from a drag that has ended.
    QMimeData other;
    // A path to another layer is refused, as is the panel's own data once the drag has ended and a
    // path that names no layer at all.
    const auto bytes = encodeIndexPathJSON({3});
    other.setData(LayersViewController::layerPasteboardType,
                  QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
    EXPECT_FALSE(rig.drop(other, 0));
    rig.panel->draggingSessionEnded();
    EXPECT_FALSE(rig.drop(*data, 0));
    QMimeData nowhere;
    nowhere.setData(LayersViewController::layerPasteboardType, "[7, 3]");
    rig.panel->draggingSessionWillBegin(rig.a);
    EXPECT_FALSE(rig.drop(nowhere, 0));
    EXPECT_EQ(modelShape(*rig.canvas), "Background A G[x y] B");
}

TEST(LayersPanel, ImageFilesBecomeLayersCentredWhereDropped) {
    PanelRig rig;
    rig.openCanvas();
    QTemporaryDir folder;
    const QString file = folder.filePath("Dropped.png");
    // A 4 by 2 image dropped at outline row 1 of the root becomes a layer named after its file. It
    // lands between B and G, at model index 3, centred on the canvas at origin (2, 3) and
    // selected.
    QImage image(4, 2, QImage::Format_RGBA8888);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(file));
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(file)});
    EXPECT_TRUE(rig.tree().canDropMimeData(&data, Qt::CopyAction, 1, 0, {}));
    EXPECT_TRUE(rig.tree().dropMimeData(&data, Qt::CopyAction, 1, 0, {}));
    MainQueue::runUntilIdle();
    EXPECT_EQ(modelShape(*rig.canvas), "Background A G[x y] Dropped B");
    const auto dropped = rig.canvas->layer(IndexPath{3});
    EXPECT_EQ(dropped->boundingRect(), (MTLRegion{{2, 3, 0}, {4, 2, 1}}));
    EXPECT_EQ(rig.tree().selectedLayer(), dropped);
}

TEST(LayersPanel, FollowsOnlyTheFrontDocument) {
    PanelRig rig;
    // The back document's content changes do not reach the panel; only a content change of the
    // front document does.
    const auto back = rig.openCanvas();
    LayerTreeFixture other;
    rig.open(Document::Content(other.canvas));
    EXPECT_EQ(rig.panel->adapter()->canvas(), other.canvas);
    back->setContent(Document::Content(LayeredCanvas::make({4, 4, 1})));
    EXPECT_EQ(rig.panel->adapter()->canvas(), other.canvas) << "a background revert";
    rig.documents.back()->setContent(Document::Content(rig.canvas));
    EXPECT_EQ(rig.panel->adapter()->canvas(), rig.canvas);
}

TEST(LayersPanel, RowsAreMadeWhenShownAndShowTheirOwnLayers) {
    PanelRig rig;
    // Inserting 40 more layers at {1} makes far more rows than the 320 by 200 panel can show.
    for (int i = 0; i < 40; ++i) {
        rig.canvas->insertLayer(RasterLayer::make("L" + std::to_string(i)), {1});
    }
    auto window = std::make_shared<NSPanel>(CGRect{{0, 0}, {320, 200}});
    window->setContentView(rig.panel->view());
    window->orderFront();
    QApplication::processEvents();
    rig.openCanvas();
    const auto check = [&](const char* when) {
        QApplication::processEvents();
        LayersOutlineView& outline = *rig.panel->outlineView;
        int shown = 0;
        // Rows are walked down from the top until one starts below the viewport. Each visible row
        // must carry a row widget for its own layer, and fewer than 15 row widgets may exist in
        // all.
        for (QModelIndex i = outline.indexAt({0, 0}); i.isValid(); i = outline.indexBelow(i)) {
            if (outline.visualRect(i).top() >= outline.viewport()->height()) {
                break;
            }
            const auto* row = dynamic_cast<LayerItemView*>(outline.indexWidget(i));
            ASSERT_NE(row, nullptr) << when;
            EXPECT_EQ(row->representedLayer(), rig.tree().node(i)->layer) << when;
            ++shown;
        }
        EXPECT_GT(shown, 2) << when;
        int made = 0;
        for (QWidget* child :
             outline.viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            made += dynamic_cast<LayerItemView*>(child) != nullptr ? 1 : 0;
        }
        EXPECT_LT(made, 15) << when << ": rows are made only when shown";
    };
    check("first shown");
    // The checks are repeated after a move and a removal shift the rows, and again after scrolling
    // to the bottom, so rows keep showing their own layers.
    rig.canvas->moveLayer({43}, {0});
    rig.canvas->removeLayer({40});
    check("after a move and a removal");
    rig.panel->outlineView->scrollToBottom();
    check("scrolled");
    window->close();
}

TEST(LayersPanel, RowsDraggedWithThePointerMoveTheirLayers) {
    struct Case {
        const char* name;
        int row;    // the row dragged
        int target; // the row dropped at
        // Where in the target row, from its top: 2 above it, 15 onto it,
        // 28 below it.
        int y;
        const char* shape;
    };
    // Outline: B E[] A Background, E an empty group.
    const Case cases[] = {
        {"above the first row", 3, 0, 2, "A E[] B Background"},
        {"below an empty group: into it", 2, 1, 28, "Background E[A] B"},
        {"onto a group's row: refused", 0, 1, 15, "Background A E[] B"},
        {"onto a layer's row: refused", 0, 2, 15, "Background A E[] B"},
        {"onto the bottom layer's row: refused", 0, 3, 15, "Background A E[] B"},
        {"just below itself: refused", 2, 2, 28, "Background A E[] B"},
    };
    for (const bool byName : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (byName ? ", by the name" : ", by the icon"));
            PanelRig rig;
            const auto e = GroupLayer::make("E");
            rig.canvas->setImmediateLayers({rig.background, rig.a, e, rig.b});
            auto window = std::make_shared<NSPanel>(CGRect{{0, 0}, {320, 300}});
            window->setContentView(rig.panel->view());
            window->orderFront();
            rig.openCanvas();
            QApplication::processEvents();
            LayersOutlineView& outline = *rig.panel->outlineView;
            QWidget* viewport = outline.viewport();
            const QModelIndex grabbed = rig.tree().modelIndex({c.row});
            const auto at = [&](int row, int y) {
                return outline.visualRect(rig.tree().modelIndex({row})).topLeft() + QPoint(4, y);
            };
            const QuickEditTextFied* name =
                dynamic_cast<LayerItemView*>(outline.indexWidget(grabbed))->layerName;
            const QPoint from =
                byName ? name->mapTo(viewport, QPoint(6, name->height() / 2)) : at(c.row, 15);
            const QPoint to = at(c.target, c.y);
            const auto layer = rig.tree().node(grabbed)->layer;
            bool dragged = false;
            // The offscreen platform ends a drag at once: while the outline's
            // drag is under way its viewport gets the drag events a pointer
            // would send.
            const auto began = outline.draggingSessionWillBegin;
            // The outline's hook still runs the original, then sends enter, move and drop events
            // at the target point to the viewport with the same mime data, as the pointer would.
            outline.draggingSessionWillBegin = [&](const QModelIndex& index) {
                began(index);
                dragged = true;
                const std::unique_ptr<QMimeData> data(rig.tree().mimeData({index}));
                const auto actions = Qt::MoveAction | Qt::CopyAction;
                QDragEnterEvent enter(to - QPoint(0, 1), actions, data.get(), Qt::LeftButton, {});
                QApplication::sendEvent(viewport, &enter);
                QDragMoveEvent move(to, actions, data.get(), Qt::LeftButton, {});
                QApplication::sendEvent(viewport, &move);
                QDropEvent drop(to, actions, data.get(), Qt::LeftButton, {});
                QApplication::sendEvent(viewport, &drop);
            };
            // Through the window, which gives each event to the widget under the pointer.
            QWindow* screen = window->widget()->windowHandle();
            const auto inWindow = [&](QPoint p) { return viewport->mapTo(window->widget(), p); };
            QTest::mousePress(screen, Qt::LeftButton, {}, inWindow(from));
            // The first move makes the press a drag, the next one starts it.
            QTest::mouseMove(screen, inWindow(from + QPoint(0, 2)));
            QTest::mouseMove(screen, inWindow(from + QPoint(0, 20)));
            QTest::mouseRelease(screen, Qt::LeftButton, {}, inWindow(from + QPoint(0, 20)));
            QApplication::processEvents();
            EXPECT_TRUE(dragged);
            // The press alone makes the grabbed row's layer active, whatever the drop does.
            EXPECT_EQ(rig.canvas->activeLayer(), layer) << "the press selects the row";
            EXPECT_EQ(modelShape(*rig.canvas), c.shape);
            EXPECT_EQ(outlineShape(rig.tree()),
                      outlineShape(CanvasTreeAdapter::make(rig.canvas)->treeController()));
            window->close();
        }
    }
}

TEST(LayersPanel, AClickSelectsARowAndANameEditsOnlyOnceItsRowIsSelected) {
    // Outline: B G[y x] A Background.
    PanelRig rig;
    rig.openCanvas();
    auto window = std::make_shared<NSPanel>(CGRect{{0, 0}, {320, 300}});
    window->setBecomesKeyOnlyIfNeeded(true);
    window->setContentView(rig.panel->view());
    window->orderFront();
    QApplication::processEvents();
    LayersOutlineView& outline = *rig.panel->outlineView;
    QWindow* shown = window->widget()->windowHandle();
    QuickEditTextFied* a =
        dynamic_cast<LayerItemView*>(outline.indexWidget(rig.tree().modelIndex({2})))->layerName;
    const QPoint at = a->mapTo(window->widget(), QPoint(6, a->height() / 2));
    ASSERT_NE(rig.canvas->activeLayer(), rig.a);
    // The press on A's name makes A active, and the click does not put focus in the name field.
    QTest::mousePress(shown, Qt::LeftButton, {}, at);
    EXPECT_EQ(rig.canvas->activeLayer(), rig.a);
    QTest::mouseRelease(shown, Qt::LeftButton, {}, at);
    QApplication::processEvents();
    EXPECT_FALSE(a->hasFocus()) << "the click only selects the row";

    // A second click on the name of the now selected row focuses it, selects all of "A" and makes
    // the panel key, although the panel becomes key only if needed.
    QTest::mouseClick(shown, Qt::LeftButton, {}, at);
    QApplication::processEvents();
    EXPECT_TRUE(a->hasFocus()) << "a click on the selected row's name edits it";
    EXPECT_EQ(a->selectedText().toStdString(), "A");
    EXPECT_TRUE(window->isKeyWindow());
    window->close();
}

TEST(LayersPanel, APressBelowTheRowsClearsTheActiveLayer) {
    PanelRig rig;
    rig.openCanvas();
    auto window = std::make_shared<NSPanel>(CGRect{{0, 0}, {320, 300}});
    window->setContentView(rig.panel->view());
    window->orderFront();
    QApplication::processEvents();
    ASSERT_NE(rig.canvas->activeLayer(), nullptr);
    QWidget* viewport = rig.panel->outlineView->viewport();
    // The click lands 2 points above the viewport's bottom, below every row: it clears the active
    // layer and turns delete off.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(5, viewport->height() - 2));
    EXPECT_EQ(rig.canvas->activeLayer(), nullptr);
    EXPECT_FALSE(rig.panel->layerControls->isEnabled(2));
    window->close();
}

TEST(LayersPanel, TheStoryboardMakesTheLayersPanel) {
    // The storyboards are registered first, then the layers window controller is made from the
    // "Layers" storyboard; its content view controller is checked to be a LayersViewController.
    registerUtilityPanelStoryboards();
    const auto controller =
        NSStoryboard::instantiateController<LayersWindowController>("Layers", "Layers");
    const auto content = std::dynamic_pointer_cast<LayersViewController>(
        controller->window()->contentViewController());
    EXPECT_NE(content, nullptr);
}

} // namespace
} // namespace velmora
