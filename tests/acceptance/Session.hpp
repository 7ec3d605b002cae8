#pragma once

#include "acceptance/Steps.hpp"

namespace velmora {
class LayerItemView;
} // namespace velmora

namespace velmora::acceptance::session {

// The session's parts, in the order an artist meets them; each works on the
// document the one before left.
std::shared_ptr<Document> launchAndNew(Driver& d);
void paint(Driver& d, const std::shared_ptr<Document>& document);
void editLayers(Driver& d, const std::shared_ptr<Document>& document);
void moveContents(Driver& d, const std::shared_ptr<Document>& document);
void navigate(Driver& d, const std::shared_ptr<Document>& document);
void undoAndRedo(Driver& d, const std::shared_ptr<Document>& document);
// The reopened document.
std::shared_ptr<Document> saveCloseReopen(Driver& d, const std::shared_ptr<Document>& document);
void exportFlat(Driver& d, const std::shared_ptr<Document>& document);

// The flattened canvas is kept after the new document and after every
// undoable edit, for undo and redo to be compared against.
void rememberEmpty(Driver& d, const std::shared_ptr<Document>& document);
void rememberEdit(Driver& d, const std::shared_ptr<Document>& document);

// The Layers panel's row of that layer, its buttons and its blend mode pop-up
// chosen by the keyboard.
LayerItemView* row(const QString& name);
bool pressLayerButton(Driver& d, const QString& title);
bool chooseBlendMode(Driver& d, const QString& layer, const QString& mode);

bool isCyan(const std::uint8_t* p);
bool isRed(const std::uint8_t* p);

} // namespace velmora::acceptance::session
