// Unsaved documents brought back from the autosaves a crashed or killed program left.
#pragma once

#include "desktop/documents/AutosaveFolder.hpp"

#include <memory>
#include <vector>

namespace velmora {

class Document;

// Documents never saved to a file, brought back from the autosaves that a
// program which crashed or was killed left behind.
namespace AutosavedDocuments {

// Opens each left autosave in its window as an edited document with its name,
// layers and pixels, ready to be saved: untitled, or tied to the file it was
// autosaved for. One that cannot be read is set aside with one alert (left
// where it is when it cannot be moved), never opened empty. The documents
// opened, in order.
std::vector<std::shared_ptr<Document>>
reopen(AutosaveFolder& folder, const std::vector<AutosaveFolder::LeftAutosave>& left);

} // namespace AutosavedDocuments

} // namespace velmora
