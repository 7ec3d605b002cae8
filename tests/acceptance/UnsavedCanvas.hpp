#pragma once

#include "acceptance/Driver.hpp"

#include <memory>
#include <string>
#include <vector>

namespace velmora {
class Document;
} // namespace velmora

namespace velmora::acceptance {

// Its name, whether it is tied to a file and edited, its layers and its
// flattened canvas, a line each (main thread).
std::vector<std::string> stateOf(const Document& document);
// Its state once its autosave in $XDG_STATE_HOME/velmora/Autosaves holds its
// layers as they are; empty when none does by then.
std::vector<std::string> waitForAutosave(Driver& d, const std::shared_ptr<Document>& document,
                                         double seconds);
// A state kept under `tag` for the next launch, and read back there.
void keepState(Driver& d, const std::string& tag, const std::vector<std::string>& state);
std::vector<std::string> keptState(Driver& d, const std::string& tag);
// The files under the autosave folder.
std::size_t autosavesLeft();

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
