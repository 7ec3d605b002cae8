// The drawing controller's answers to edits of the layer tree and of layer
// properties: log, redraw, and register the inverse edit.

#include "Canvas/LayerFamily.hpp"
#include "Drawing/DrawingController.hpp"
#include "Extensions/IndexPathExtensions.hpp"
#include "TypedCodable/FamilyDecoding.hpp"
#include "coding/KeyedArchiver.hpp"
#include "coding/KeyedUnarchiver.hpp"
#include "foundation/FatalError.hpp"
#include "foundation/LogHandles.hpp"

#include <exception>
#include <string>

namespace velmora {

namespace {

// Key under which a layer is archived and read back; archive and unarchive must use the same one.
constexpr std::string_view layerKey = "Layer";

// Encodes a removed layer, with whatever its tree holds, into bytes for its undo entry; an
// encoding error ends in fatalError, so an undo entry is never registered without an archive to
// restore from.
std::vector<uint8_t> archive(const std::shared_ptr<Layer>& layer) {
    try {
        KeyedArchiver archiver(true);
        archiver.encodeEncodable(layer, layerKey);
        return archiver.encodedData();
    } catch (const std::exception& error) {
        fatalError(std::string("A removed layer could not be archived: ") + error.what());
    }
}

// Throws UndoDataError, the canvas untouched, when the archive cannot be read back.
std::shared_ptr<Layer> unarchive(const SnapshotStore::Item& archived, bool redoing) {
    // Reads the bytes back from the store item; any thrown error becomes an UndoDataError carrying
    // whether a redo asked for it, before anything is inserted.
    std::shared_ptr<Layer> layer;
    try {
        const auto bytes = archived.bytes();
        KeyedUnarchiver unarchiver(*bytes);
        layer = decodeDecodable<LayerFamily, Layer>(unarchiver, layerKey);
    } catch (const std::exception& error) {
        throw UndoDataError(redoing,
                            std::string("A removed layer could not be read back: ") + error.what());
    }
    // Decoding can yield no layer without throwing; that counts as a failed read too.
    if (layer == nullptr) {
        throw UndoDataError(redoing, "A removed layer could not be read back");
    }
    return layer;
}

} // namespace

// Adds the controller as a delegate of the layer and of every layer in its tree, so property edits
// inside an inserted group reach it as well.
void DrawingController::subscribe(const std::shared_ptr<Layer>& layer) {
    const auto self = std::static_pointer_cast<LayerDelegate>(shared_from_this());
    layer->layerTree()->recursiveForEach(
        [&](const std::shared_ptr<Layer>& each, const auto&) { each->delegates() += self; });
}

// Mirrors subscribe over the same tree, removing the same LayerDelegate pointer it added.
void DrawingController::unsubscribe(const std::shared_ptr<Layer>& layer) {
    const auto self = std::static_pointer_cast<LayerDelegate>(shared_from_this());
    layer->layerTree()->recursiveForEach(
        [&](const std::shared_ptr<Layer>& each, const auto&) { each->delegates() -= self; });
}

// The region is marked dirty before the view is looked up, so without a delegate or view the
// change is still drawn by the next frame that comes.
void DrawingController::redraw(const MTLRegion& region, bool now,
                               const std::shared_ptr<Layer>& changed) {
    renderedCanvas_->needsUpdate(region, changed);
    const auto d = delegate();
    const auto view = d ? d->canvasView() : nullptr;
    if (view == nullptr) {
        return;
    }
    // Drawing now shows the change at once; setNeedsDisplay folds several changes into one display
    // pass.
    if (now) {
        view->draw();
    } else {
        view->setNeedsDisplay(true);
    }
}

// The new layer is subscribed first, so its own edits already register undo entries.
void DrawingController::layeredCanvasDidInsert(LayeredCanvas&, const std::shared_ptr<Layer>& layer,
                                               const IndexPath& path) {
    userActionsLogs().log("Canvas: inserted layer %{public}@ at %{public}@", layer->description(),
                          path.description());
    subscribe(layer);
    redraw(layer->boundingRect(), true);
    const auto manager = undoManager();
    if (manager == nullptr) {
        return;
    }
    // The entry keeps only the path and a weak canvas: the undo removes whatever sits at that
    // path, and that removal calls layeredCanvasDidRemove, which registers the redo.
    manager->registerUndo<DrawingController>(shared_from_this(),
                                             [weakCanvas = canvas_, path](auto&) {
                                                 if (const auto c = weakCanvas.lock()) {
                                                     c->removeLayer(path);
                                                 }
                                             });
    // An insert made while undoing is the undo of a removal, so this entry is that removal's redo
    // and keeps its name.
    manager->setActionName(manager->isUndoing() ? "Remove Layer" : "Add Layer");
}

// The layer and its tree stop reporting edits before the redraw and the undo registration.
void DrawingController::layeredCanvasDidRemove(LayeredCanvas&, const std::shared_ptr<Layer>& layer,
                                               const IndexPath& path) {
    userActionsLogs().log("Canvas: removed layer %{public}@ at %{public}@", layer->description(),
                          path.description());
    unsubscribe(layer);
    redraw(layer->boundingRect(), true);
    const auto manager = undoManager();
    if (manager == nullptr) {
        return;
    }
    // The archive may be as large as the layer: the history's store keeps it.
    manager->registerUndo<DrawingController>(
        shared_from_this(), [archived = snapshotStore_->keep(archive(layer)), weakCanvas = canvas_,
                             path](DrawingController& self) {
            // The archive is made and stored at removal time; the closure holds only the stored
            // item, not the layer.
            const auto manager = self.undoManager();
            // Throws UndoDataError before the canvas is touched when the archive cannot be
            // decoded.
            const auto restored = unarchive(*archived, manager != nullptr && manager->isRedoing());
            if (const auto c = weakCanvas.lock()) {
                c->insertLayer(restored, path);
            }
        });
    // As with insertion: a removal during an undo is that insertion's redo.
    manager->setActionName(manager->isUndoing() ? "Add Layer" : "Remove Layer");
}

// The layer stays in the canvas, so its delegate subscriptions stay as they are.
void DrawingController::layeredCanvasDidMove(LayeredCanvas&, const std::shared_ptr<Layer>& layer,
                                             const IndexPath& from, const IndexPath& to,
                                             const std::shared_ptr<LayerContainer>&,
                                             const std::shared_ptr<LayerContainer>&) {
    userActionsLogs().log("Canvas: moved layer %{public}@ from %{public}@ to %{public}@",
                          layer->description(), from.description(), to.description());
    redraw(layer->boundingRect(), true);
    const auto manager = undoManager();
    if (manager == nullptr) {
        return;
    }
    // `to` was counted before the removal at `from`; the move back is counted
    // the same way from where the layer is now.
    manager->registerUndo<DrawingController>(
        shared_from_this(), [weakCanvas = canvas_, from, to](auto&) {
            if (const auto c = weakCanvas.lock()) {
                // Moving back calls layeredCanvasDidMove again, which registers the redo of this
                // move.
                c->moveLayer(havingRemoved(to, from), havingInserted(from, to));
            }
        });
    manager->setActionName("Move Layer");
}

// Passing the layer as `changed` tells the rendered canvas that this layer alone changed in that
// region.
void DrawingController::layerDidChangeBlendMode(const std::shared_ptr<Layer>& layer, BlendMode from,
                                                BlendMode to) {
    userActionsLogs().log("Layer: %{public}@. Blend mode changed from %{public}@ to %{public}@",
                          layer->description(), rawValue(from), rawValue(to));
    redraw(layer->boundingRect(), true, layer);
    registerLayerUndo(
        layer, [from](Layer& restored) { restored.setBlendMode(from); }, "Blend Mode Change");
}

void DrawingController::layerDidChangeVisibility(const std::shared_ptr<Layer>& layer) {
    // The delegate gets no old value, so the new one is read: a layer now hidden (false) gets an
    // undo that sets it visible (true).
    const bool visible = layer->visible();
    userActionsLogs().log("Layer: %{public}@. Visibility changed to %{public}@",
                          layer->description(), visible ? "true" : "false");
    redraw(layer->boundingRect(), true, layer);
    registerLayerUndo(
        layer, [visible](Layer& restored) { restored.setVisible(!visible); },
        "Layer Visibility Change");
}

void DrawingController::layerDidChangeOpacity(const std::shared_ptr<Layer>& layer, float from,
                                              float to) {
    userActionsLogs().log("Layer: %{public}@. Opacity changed from %f to %f", layer->description(),
                          from, to);
    // Unlike the other edits, opacity waits for the next display pass instead of drawing a frame
    // now, so a run of opacity changes costs fewer frames.
    redraw(layer->boundingRect(), false, layer);
    registerLayerUndo(
        layer, [from](Layer& restored) { restored.setOpacity(from); }, "Layer Opacity Change");
}

// No redraw: only the log line and the undo entry.
void DrawingController::layerDidChangeName(const std::shared_ptr<Layer>& layer,
                                           const std::string& from, const std::string& to) {
    userActionsLogs().log("Layer: %{public}@. Name changed from %{public}@ to %{public}@",
                          layer->description(), from, to);
    registerLayerUndo(
        layer, [from](Layer& restored) { restored.setName(from); }, "Layer Name Change");
}

// The entry keeps the layer's UUID, not the layer, and looks up the canvas's layer of that UUID
// when it runs; the setter it calls reports the change again, which registers the redo under the
// same action name.
void DrawingController::registerLayerUndo(const std::shared_ptr<Layer>& layer,
                                          std::function<void(Layer&)> restore,
                                          const std::string& actionName) {
    const auto manager = undoManager();
    // Without an undo manager the change is drawn but nothing is recorded.
    if (manager == nullptr) {
        return;
    }
    manager->registerUndo<DrawingController>(
        shared_from_this(),
        [weakCanvas = canvas_, uuid = layer->uuid(), restore = std::move(restore)](auto&) {
            if (const auto c = weakCanvas.lock()) {
                restore(*(*c)[uuid]);
            }
        });
    manager->setActionName(actionName);
}

} // namespace velmora
