/*
 * Tests for a layer row widget, driven by Qt mouse events on its opacity slider button and key and
 * click events on its name field. They check how far opacity moves per point, that one drag is one
 * undo entry, and that each control writes only its own layer property. They also check that a row
 * leaving mid-drag pops its cursor and closes its group, and that typed names become undoable
 * document edits. RowRig extends DrawingRig with a row over the background, a front document that
 * shares the rig's undo manager, and a wrapper that counts opacity button actions.
 */
#include "Document/Document.hpp"
#include "UtilityPanels/Layers/LayerItemView.hpp"
#include "app/Drawing/DrawingTestSupport.hpp"
#include "desktop/display/NSCursor.hpp"
#include "desktop/windows/NSPanel.hpp"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace velmora {
namespace {

using testing::DrawingRig;
using testing::endTurn;

// Counts what a layer tells its subscribers.
struct LayerCalls : LayerDelegate {
    // One counter per notification kind; name changes are accepted and ignored.
    int blendModes = 0, visibilities = 0, opacities = 0;
    void layerDidChangeBlendMode(const std::shared_ptr<Layer>&, BlendMode, BlendMode) override {
        ++blendModes;
    }
    void layerDidChangeVisibility(const std::shared_ptr<Layer>&) override { ++visibilities; }
    void layerDidChangeOpacity(const std::shared_ptr<Layer>&, float, float) override {
        ++opacities;
    }
    void layerDidChangeName(const std::shared_ptr<Layer>&, const std::string&,
                            const std::string&) override {}
};

void sendMouse(QWidget* widget, QEvent::Type type, double globalX, Qt::MouseButtons buttons) {
    // Moves carry no button of their own, while press and release are left-button events; the
    // buttons mask says what is held. The local position stays (10, 5) and the global y stays 300,
    // so only the global x changes between events.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(10, 5), QPointF(globalX, 300), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// Presses, moves by each step (one event-loop turn apart) and releases.
void drag(SliderButton* button, const std::vector<double>& steps, bool release = true) {
    // x starts at 500 and each step is added to it: steps {-4, -4} send moves at 496 and then 492.
    double x = 500;
    sendMouse(button, QEvent::MouseButtonPress, x, Qt::LeftButton);
    for (const double step : steps) {
        x += step;
        sendMouse(button, QEvent::MouseMove, x, Qt::LeftButton);
        // One event-loop turn after each move, so every move is handled on its own turn.
        endTurn();
    }
    // With release false the press stays open, letting a test inspect the open undo group or the
    // pushed cursor mid-drag.
    if (release) {
        sendMouse(button, QEvent::MouseButtonRelease, x, Qt::NoButton);
    }
}

// A row over the rig's background layer, whose front document shares the
// drawing controller's undo manager.
struct RowRig : DrawingRig {
    std::shared_ptr<Document> front = std::make_shared<Document>();
    // The row's callback reads this field, so a test can set it to null to act as if no document
    // were in front.
    std::shared_ptr<NSDocument> shownFront = front;
    UndoManager& undo = *document->undoManager;
    LayerItemView row{nullptr, [this] { return shownFront; }};
    int actions = 0;

    RowRig() {
        front->setUndoManager(document->undoManager);
        row.represent(background);
        // The existing action is wrapped so each call is counted and then handed on to the row's
        // own handler.
        auto previous = row.opacityButton->action;
        row.opacityButton->action = [this, previous](SliderButton& b) {
            ++actions;
            previous(b);
        };
        // A turn runs and the undo stack is emptied, so setting up the row leaves no entry behind.
        endTurn();
        undo.removeAllActions();
    }

    // Another row over the background, laid out in `panel`, which is shown.
    LayerItemView* rowShownIn(NSPanel& panel) {
        auto* content = new QWidget;
        auto* layout = new QVBoxLayout(content);
        // The row is parented to content, and content becomes the panel's content view, which is
        // then ordered front.
        auto* shown = new LayerItemView(content, [this] { return shownFront; });
        layout->addWidget(shown);
        shown->represent(background);
        panel.setContentView(content);
        panel.orderFront();
        return shown;
    }
};

TEST(LayerItemView, OpacityDragsMoveByAQuarterPerCentAPoint) {
    struct Case {
        const char* name;
        double start;
        std::vector<double> steps;
        float opacity;
        const char* title;
        int actions;
    };
    // A quarter percent per point: 40 points left take 10%, from 1.0 to 0.9, in one step or in ten
    // steps of 4 with one action each. Beyond either end the value stops at 1.0 or 0.0. -1, +1, -1
    // ends back at 100% with no action, while three points left (0.75%) end at 99% with one
    // action.
    const Case cases[] = {
        {"40 points left", 1, {-40}, 0.9f, "90%", 1},
        {"40 points left in ten steps", 1, std::vector<double>(10, -4), 0.9f, "90%", 10},
        {"past the right end", 0.5, {100, 150}, 1.0f, "100%", 2},
        {"past the left end", 0.5, {-150, -200}, 0.0f, "0%", 2},
        {"small steps", 1, {-1, 1, -1}, 1.0f, "100%", 0},
        {"small steps adding up", 1, {-1, -1, -1}, 0.99f, "99%", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RowRig rig;
        rig.background->setOpacity(float(c.start));
        endTurn();
        rig.undo.removeAllActions();
        drag(rig.row.opacityButton, c.steps);
        endTurn();
        EXPECT_FLOAT_EQ(rig.background->opacity(), c.opacity);
        EXPECT_EQ(rig.row.opacityButton->text().toStdString(), c.title);
        EXPECT_EQ(rig.actions, c.actions);
        // Every drag closes the group it opened, and there is an entry to undo only when the
        // opacity changed.
        EXPECT_EQ(rig.undo.groupingLevel(), 0);
        EXPECT_EQ(rig.undo.canUndo(), c.actions > 0) << "no group without a change";
    }
}

TEST(LayerItemView, OneDragIsUndoneAtOnce) {
    RowRig rig;
    // Five moves of 8 points make 40 points, so the opacity goes from 1.0 to 0.9. That takes five
    // actions but leaves a single undo entry named "Layer Opacity Change".
    drag(rig.row.opacityButton, {-8, -8, -8, -8, -8});
    endTurn();
    EXPECT_FLOAT_EQ(rig.background->opacity(), 0.9f);
    EXPECT_EQ(rig.actions, 5);
    EXPECT_EQ(rig.undo.undoActionName(), "Layer Opacity Change");
    rig.undo.undo();
    EXPECT_FLOAT_EQ(rig.background->opacity(), 1.0f);
    EXPECT_FALSE(rig.undo.canUndo());
    EXPECT_EQ(rig.row.opacityButton->text().toStdString(), "100%") << "the row follows the layer";
}

TEST(LayerItemView, EachControlWritesOnlyItsOwnProperty) {
    RowRig rig;
    rig.background->setOpacity(0.333f);
    endTurn();
    rig.undo.removeAllActions();
    const auto calls = std::make_shared<LayerCalls>();
    // Subscribing the counter as a layer delegate shows which notifications each control causes.
    rig.background->delegates() += std::static_pointer_cast<LayerDelegate>(calls);

    rig.row.layerName->setText("Renamed");
    // editingFinished is emitted directly, as the name field does when editing ends.
    emit rig.row.layerName->editingFinished();
    EXPECT_EQ(rig.background->name(), "Renamed");
    EXPECT_FLOAT_EQ(rig.background->opacity(), 0.333f);

    rig.row.visibilityButton->click();
    EXPECT_FALSE(rig.background->visible());
    rig.row.blendModeListButton->setCurrentIndex(1);
    // Emitting activated makes the choice as a user would; index 1 is multiply.
    emit rig.row.blendModeListButton->activated(1);
    EXPECT_EQ(rig.background->blendMode(), BlendMode::multiply);
    EXPECT_EQ(calls->opacities, 0);
    EXPECT_EQ(calls->visibilities, 1);
    EXPECT_EQ(calls->blendModes, 1);
    endTurn();
    EXPECT_EQ(rig.undo.undoActionName(), "Blend Mode Change");

    // Changes of the layer show without writing back.
    rig.background->setBlendMode(BlendMode::eraser);
    rig.background->setVisible(true);
    EXPECT_EQ(rig.row.blendModeListButton->currentText().toStdString(), "Eraser");
    EXPECT_TRUE(rig.row.visibilityButton->isChecked());
    EXPECT_EQ(calls->blendModes, 2);
    EXPECT_EQ(calls->visibilities, 2);
}

TEST(LayerItemView, ALiveUpdateEndsOnlyTheGroupItBegan) {
    RowRig rig;
    // Begun without a front document: nothing to end on another document.
    rig.shownFront = nullptr;
    // The drag starts while no document is in front and is left open; the front document only
    // appears before the release at 480, 20 left of the start.
    drag(rig.row.opacityButton, {-20}, false);
    rig.shownFront = rig.front;
    sendMouse(rig.row.opacityButton, QEvent::MouseButtonRelease, 480, Qt::NoButton);
    EXPECT_EQ(rig.undo.groupingLevel(), 0);
    // The row holds no undo manager after that release, and no group was left open on the front
    // document's manager.
    EXPECT_EQ(rig.row.documentUndoManager(), nullptr);

    drag(rig.row.opacityButton, {-20});
    endTurn();
    EXPECT_EQ(rig.undo.groupingLevel(), 0);
    // Even after a drag that did use the front document, the row drops its undo manager once the
    // drag ends.
    EXPECT_EQ(rig.row.documentUndoManager(), nullptr) << "forgotten after the drag";
}

TEST(LayerItemView, LeavingTheWindowMidDragPopsTheCursorAndClosesTheGroup) {
    RowRig rig;
    const size_t depth = NSCursor::stackDepth();
    auto panel = std::make_shared<NSPanel>();
    auto* content = new QWidget;
    auto* row = new LayerItemView(content, [&] { return rig.shownFront; });
    row->represent(rig.background);
    panel->setContentView(content);
    panel->orderFront();
    // Two moves without a release push the drag cursor and leave an undo group open.
    drag(row->opacityButton, {-20, -20}, false);
    EXPECT_EQ(NSCursor::stackDepth(), depth + 1);
    EXPECT_GT(rig.undo.groupingLevel(), 0);
    // Closing the panel pops the cursor at once; the group is closed by the next turn.
    panel->close();
    EXPECT_EQ(NSCursor::stackDepth(), depth);
    endTurn();
    EXPECT_EQ(rig.undo.groupingLevel(), 0);

    // A row deleted mid-drag closes its group too.
    auto* other = new LayerItemView(nullptr, [&] { return rig.shownFront; });
    other->represent(rig.background);
    drag(other->opacityButton, {-20}, false);
    EXPECT_GT(rig.undo.groupingLevel(), 0);
    // Deleting the row mid-drag closes its group after a turn and leaves the cursor depth where it
    // began.
    delete other;
    endTurn();
    EXPECT_EQ(rig.undo.groupingLevel(), 0);
    EXPECT_EQ(NSCursor::stackDepth(), depth);
}

TEST(LayerItemView, ARowFollowsOnlyTheLayerItShows) {
    RowRig rig;
    const auto group = GroupLayer::make("Group");
    // A group row shows an icon, and a raster row shows none.
    rig.row.represent(group);
    EXPECT_FALSE(rig.row.icon->pixmap().isNull());
    EXPECT_EQ(rig.row.layerName->text().toStdString(), "Group");
    rig.row.represent(rig.background);
    EXPECT_TRUE(rig.row.icon->pixmap().isNull());
    // Once the row shows the background again, a change to the group no longer reaches the row's
    // opacity title.
    group->setOpacity(0.5f);
    EXPECT_EQ(rig.row.opacityButton->text().toStdString(), "100%");
    // The group does not keep a null entry in its delegate list after the row stops following it.
    EXPECT_FALSE(group->delegates().containsDelegate(nullptr));
}

TEST(LayerItemView, AClickSelectsTheWholeNameAndMakesThePanelKey) {
    RowRig rig;
    auto panel = std::make_shared<NSPanel>();
    // The panel does not become key just by being shown, so the click on the name is what makes it
    // key.
    panel->setBecomesKeyOnlyIfNeeded(true);
    auto* row = rig.rowShownIn(*panel);
    ASSERT_FALSE(panel->isKeyWindow());
    // The whole name is selected after the click, not just a caret placed at the click point.
    QTest::mouseClick(row->layerName, Qt::LeftButton, {}, QPoint(3, 3));
    QApplication::processEvents();
    EXPECT_TRUE(panel->isKeyWindow());
    EXPECT_EQ(row->layerName->selectedText().toStdString(), "Background");
}

TEST(LayerItemView, ANameTypedInARowIsAnUndoableEditOfTheDocument) {
    RowRig rig;
    auto panel = std::make_shared<NSPanel>();
    auto* row = rig.rowShownIn(*panel);
    ASSERT_FALSE(rig.front->isDocumentEdited());
    // Each rename clicks the name, types the text, presses Return and then runs one turn.
    const auto rename = [&](const char* typed) {
        QTest::mouseClick(row->layerName, Qt::LeftButton, {}, QPoint(3, 3));
        QApplication::processEvents();
        QTest::keyClicks(row->layerName, typed);
        QTest::keyClick(row->layerName, Qt::Key_Return);
        endTurn();
    };
    rename("Sky");
    EXPECT_EQ(rig.background->name(), "Sky");
    // The edit marks the front document as edited, and the undo title names it "Layer Name
    // Change".
    EXPECT_TRUE(rig.front->isDocumentEdited());
    EXPECT_EQ(rig.undo.undoMenuItemTitle(), "Undo Layer Name Change");

    rig.undo.undo();
    EXPECT_EQ(rig.background->name(), "Background");
    EXPECT_EQ(row->layerName->text().toStdString(), "Background") << "the row follows the undo";
    EXPECT_FALSE(rig.front->isDocumentEdited());
    EXPECT_EQ(rig.undo.redoMenuItemTitle(), "Redo Layer Name Change");
    rig.undo.redo();
    EXPECT_EQ(rig.background->name(), "Sky");
    EXPECT_EQ(row->layerName->text().toStdString(), "Sky");

    // The same name typed again changes nothing and leaves no entry.
    rename("Sky");
    rig.undo.undo();
    EXPECT_EQ(rig.background->name(), "Background");
    EXPECT_FALSE(rig.undo.canUndo());
}

} // namespace
} // namespace velmora
