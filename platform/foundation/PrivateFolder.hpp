#pragma once

#include <filesystem>
#include <system_error>

namespace velmora {

// Makes `folder` and every missing parent with mode 0700, as the XDG rules ask of
// the user's own data; an existing folder is left as it is. False with `error`
// set when a component cannot be made or is not a folder.
bool createPrivateFolder(const std::filesystem::path& folder, std::error_code& error);

// Flushes a folder's entries to disk, so that a name just made or renamed in
// it outlasts a power cut; best effort.
void syncFolder(const std::filesystem::path& folder);

} // namespace velmora
