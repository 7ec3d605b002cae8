#pragma once

#include "acceptance/Driver.hpp"

#include <memory>
#include <string>

namespace velmora {
class Document;
} // namespace velmora

namespace velmora::acceptance {

// A new canvas painted on two layers and left unsaved, once its autosave holds
// it; what it holds is kept under `tag` for the next launch.
std::shared_ptr<Document> paintUnsavedCanvas(Driver& d, const std::string& tag);
// The canvas kept under `tag` is back, untitled and edited, with the welcome
// window after it.
std::shared_ptr<Document> checkUnsavedCanvasRestored(Driver& d, const std::string& tag);
// At launch: no document came back and no autosave is left.
void checkNothingRestored(Driver& d);
// File > Close, then Don't Save.
void closeWithoutSaving(Driver& d, const std::shared_ptr<Document>& document);
// File > Save As… a restored canvas: its autosave goes.
void saveRestoredCanvas(Driver& d, const std::shared_ptr<Document>& document);

} // namespace velmora::acceptance
