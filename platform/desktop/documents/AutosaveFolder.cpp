// How autosaves of documents without a file (or a flat one) are placed, locked, taken over
// and set aside.
#include "desktop/documents/AutosaveFolder.hpp"

#include "foundation/AtomicFile.hpp"
#include "foundation/FileDescriptor.hpp"
#include "foundation/Logger.hpp"
#include "foundation/PrivateFolder.hpp"
#include "foundation/UUID.hpp"
#include "foundation/XDGBaseFolder.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace velmora {

namespace fs = std::filesystem;

namespace {

// The folder under the root that unreadable autosaves are set aside in. Session folders are named
// by UUID strings, so takeOverLeftAutosaves can skip this name without ever taking it for a
// session.
constexpr const char* damagedFolderName = "Damaged";
// Beside a document's autosave: the type and path of the file it stands for.
constexpr const char* documentFileNoteName = ".file";

// Allocated on first use and never freed, so any later caller can still log through it.
const Logger& autosaveLogs() {
    static const Logger* log = new Logger("com.tovik.Velmora", "File Resources");
    return *log;
}

// The lambda runs only on the first call. A null pointer stands whenever standardRoot() gives no
// root, and setShared() may later replace it.
std::shared_ptr<AutosaveFolder>& sharedFolder() {
    // Never destroyed: the session's lock lasts as long as the process.
    static auto* folder = new std::shared_ptr<AutosaveFolder>([] {
        const auto root = AutosaveFolder::standardRoot();
        return root ? std::make_shared<AutosaveFolder>(*root) : nullptr;
    }());
    return *folder;
}

// The default argument reads errno when failure() is called, before the message string is built.
// Callers that run another system call first save errno beforehand.
std::system_error failure(const std::string& what, const fs::path& path, int error = errno) {
    return std::system_error(error, std::generic_category(), what + " " + path.string());
}

// A file name of the document's name: no slash, no leading dot (a hidden
// file is a write's temporary), at most 200 bytes, cut between characters.
std::string fileNameOf(const std::string& name, const std::string& extension) {
    // Example: name "a/b" with extension "velmora" gives "a-b.velmora". A NUL byte is dropped,
    // since it cannot be part of a path.
    std::string safe = name;
    std::ranges::replace(safe, '/', '-');
    std::erase(safe, '\0');
    // Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte, then cuts there.
    // Example: a three-byte character in bytes 199 to 201 has safe[200] as a continuation byte, so
    // cut becomes 199 and the whole character goes.
    if (safe.size() > 200) {
        std::size_t cut = 200;
        while (cut > 0 && (static_cast<unsigned char>(safe[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        safe.resize(cut);
    }
    // Example: "" gives "Untitled", and ".x" gives "Untitled.x". A leading dot must not survive,
    // because documentFileIn skips hidden files as temporaries.
    if (safe.empty() || safe.front() == '.') {
        safe.insert(0, "Untitled");
    }
    return extension.empty() ? safe : safe + "." + extension;
}

// Uses lstat, so a symbolic link to a folder does not count as a folder.
bool isPlainFolder(const fs::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Any error ends the listing quietly: a missing folder gives no entries, and a failure partway
// gives those read so far. Sorting by path keeps the order of processing the same from launch to
// launch.
std::vector<fs::path> entriesOf(const fs::path& folder) {
    std::vector<fs::path> entries;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        entries.push_back(it->path());
    }
    std::ranges::sort(entries);
    return entries;
}

// A document's folder holds its autosave and, after a kill during a write,
// the write's hidden temporary.
std::optional<fs::path> documentFileIn(const fs::path& folder) {
    // Takes the first non-hidden regular file in sorted order. Symbolic links are passed over
    // because lstat does not follow them.
    for (const auto& entry : entriesOf(folder)) {
        struct stat status {};
        if (!entry.filename().string().starts_with('.') && ::lstat(entry.c_str(), &status) == 0 &&
            S_ISREG(status.st_mode)) {
            return entry;
        }
    }
    return std::nullopt;
}

// The note is the type, a newline, then the file's path. documentFileNotedIn parses exactly this
// form.
void noteDocumentFile(const fs::path& folder, const AutosaveFolder::DocumentFile& file) {
    const std::string note = file.type + "\n" + file.url.path();
    writeFileAtomically(folder / documentFileNoteName,
                        std::span(reinterpret_cast<const std::uint8_t*>(note.data()), note.size()));
}

// None for a note missing, damaged or of a size no path has.
std::optional<AutosaveFolder::DocumentFile> documentFileNotedIn(const fs::path& folder) {
    std::ifstream stream(folder / documentFileNoteName, std::ios::binary);
    // The buffer is a path's maximum plus room for the type. A note that fills it exactly never
    // reaches end of file, so it is refused as too long.
    std::string note(std::size_t(PATH_MAX) + 256, '\0');
    note.resize(std::size_t(stream.read(note.data(), std::streamsize(note.size())).gcount()));
    const std::size_t end = note.find('\n');
    // Refused: a missing or unread note (no newline), an empty type (end == 0), nothing after the
    // newline, a path that is not absolute, or any NUL byte. Example: "image\n/tmp/a.png" gives
    // type "image" and path /tmp/a.png.
    if (!stream.eof() || end == 0 || end == std::string::npos || end + 1 == note.size() ||
        note[end + 1] != '/' || note.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    return AutosaveFolder::DocumentFile{URL::fileURL(note.substr(end + 1), false),
                                        note.substr(0, end)};
}

} // namespace

std::optional<fs::path> AutosaveFolder::standardRoot() {
    // A set test variable turns off the standard folder, so tests never touch the user's
    // autosaves.
    if (std::getenv("VELMORA_TEST") != nullptr) {
        return std::nullopt;
    }
    const auto state = xdgBaseFolder("XDG_STATE_HOME", fs::path(".local") / "state");
    if (!state) {
        return std::nullopt;
    }
    return *state / "velmora" / "Autosaves";
}

const std::shared_ptr<AutosaveFolder>& AutosaveFolder::shared() {
    return sharedFolder();
}

void AutosaveFolder::setShared(std::shared_ptr<AutosaveFolder> folder) {
    sharedFolder() = std::move(folder);
}

// Nothing is made on disk here. The session folder waits for the first autosave, and lock_ stays
// -1 until then.
AutosaveFolder::AutosaveFolder(fs::path root) : root_(std::move(root)) {}

AutosaveFolder::~AutosaveFolder() {
    // No session was ever made, so there is nothing to release.
    if (lock_ < 0) {
        return;
    }
    std::error_code error;
    // An empty session is removed together with its lock. Otherwise only the descriptor is closed,
    // which frees the flock, so the next launch takes these autosaves over.
    if (fs::is_empty(session_, error) && !error) {
        releaseSession();
    } else {
        ::close(lock_);
    }
}

const fs::path& AutosaveFolder::sessionFolder() {
    if (!session_.empty()) {
        return session_;
    }
    std::error_code error;
    // The root is made private before any session goes in it.
    if (!createPrivateFolder(root_, error)) {
        throw std::system_error(error, "Cannot make " + root_.string());
    }
    const std::string name = UUID().uuidString();
    // Made with a leading dot first: takeOverLeftAutosaves skips hidden names, so no other launch
    // can lock this folder while it is being set up.
    const fs::path hidden = root_ / ("." + name);
    if (::mkdir(hidden.c_str(), 0700) != 0) {
        throw failure("Cannot make", hidden);
    }
    // O_CLOEXEC keeps the descriptor, and with it the lock, from passing to programs this process
    // executes. LOCK_NB fails at once instead of waiting.
    FileDescriptor lock(::open(hidden.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (lock.get() < 0 || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        // Saved before rmdir, which may overwrite errno.
        const int why = errno;
        ::rmdir(hidden.c_str());
        throw failure("Cannot lock", hidden, why);
    }
    // Shown under its name only once locked, so that no launch takes a session
    // being made for one left.
    if (::rename(hidden.c_str(), (root_ / name).c_str()) != 0) {
        const int why = errno;
        ::rmdir(hidden.c_str());
        throw failure("Cannot name", hidden, why);
    }
    syncFolder(root_);
    // Ownership moves to lock_ only once every step has succeeded. Before that, a throw lets the
    // FileDescriptor close the descriptor.
    lock_ = lock.release();
    session_ = root_ / name;
    return session_;
}

// Removes the folder while still holding its lock, so no other launch can take it in between.
// rmdir removes only an empty folder, and both callers check for emptiness first.
void AutosaveFolder::releaseSession() {
    ::rmdir(session_.c_str());
    ::close(lock_);
    lock_ = -1;
    session_.clear();
}

URL AutosaveFolder::makeAutosaveURL(const std::string& name, const std::string& extension,
                                    const std::optional<DocumentFile>& file) {
    // Runs at most twice. The first failure with ENOENT means the session folder is gone, so the
    // session is forgotten and the next pass makes a fresh one. Any other error, or ENOENT again,
    // throws.
    for (bool again = true;; again = false) {
        const fs::path folder = sessionFolder() / UUID().uuidString();
        if (::mkdir(folder.c_str(), 0700) == 0) {
            if (file) {
                try {
                    // If the note fails, the document folder is removed, so no folder is left for
                    // a document that receives no URL.
                    noteDocumentFile(folder, *file);
                } catch (const std::system_error&) {
                    ::rmdir(folder.c_str());
                    throw;
                }
            }
            syncFolder(session_);
            // Only the folder exists at this point; the file at this URL is created by whoever
            // writes the autosave.
            return URL::fileURL(folder / fileNameOf(name, extension), false);
        }
        if (errno != ENOENT || !again) {
            throw failure("Cannot make", folder);
        }
        // The session's folder was removed behind the program's back.
        ::close(lock_);
        lock_ = -1;
        session_.clear();
    }
}

void AutosaveFolder::removeAutosave(const URL& autosave) {
    const fs::path file = autosave.filePath();
    const fs::path folder = file.parent_path();
    std::error_code error;
    // A document folder in this session is removed whole, which also clears any temporary a write
    // left there. An autosave found elsewhere loses only its file.
    if (!session_.empty() && folder.parent_path() == session_) {
        fs::remove_all(folder, error);
    } else {
        fs::remove(file, error);
    }
    if (error) {
        autosaveLogs().error("Cannot remove the autosave %{public}s: %{public}s", file.string(),
                             error.message());
    }
    // error is reused here. A failed removal leaves the session non-empty, so the session is kept
    // then.
    if (!session_.empty() && fs::is_empty(session_, error) && !error) {
        releaseSession();
    }
}

std::vector<AutosaveFolder::LeftAutosave> AutosaveFolder::takeOverLeftAutosaves() {
    std::vector<LeftAutosave> taken;
    for (const auto& session : entriesOf(root_)) {
        // Hidden: a session being made; ours is locked by this process already.
        const std::string name = session.filename().string();
        // Symbolic links and other non-folders are passed over. A hidden name is a session still
        // being made.
        if (name.starts_with('.') || name == damagedFolderName || session == session_ ||
            !isPlainFolder(session)) {
            continue;
        }
        // O_NOFOLLOW refuses a link put in place of the folder. The lock is held until this pass
        // of the loop ends, so the left session cannot be taken by another launch meanwhile.
        const FileDescriptor lock(
            ::open(session.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (lock.get() < 0 || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
            continue; // its program runs
        }
        bool keep = false;
        for (const auto& document : entriesOf(session)) {
            // A folder without an autosave is left behind and goes with its session below.
            const auto file = isPlainFolder(document) ? documentFileIn(document) : std::nullopt;
            if (!file) {
                continue; // killed before its first autosave was in place
            }
            try {
                // sessionFolder() makes this program's session only when there is a document to
                // take, and it may throw like the rename. Both are caught below. The move keeps
                // the document folder's UUID name.
                const fs::path moved = sessionFolder() / document.filename();
                if (::rename(document.c_str(), moved.c_str()) != 0) {
                    throw failure("Cannot move", document);
                }
                // The name is the file's stem, that is the document's name as fileNameOf shaped
                // it. The note is read from the folder's new place.
                taken.push_back({URL::fileURL(moved / file->filename(), false),
                                 file->stem().string(), documentFileNotedIn(moved)});
            } catch (const std::system_error& error) {
                autosaveLogs().error("An autosave left by an ended program stays in "
                                     "%{public}s: %{public}s",
                                     document.string(), error.what());
                // A document that could not be moved keeps its whole session, so a later launch
                // can try again.
                keep = true;
            }
        }
        if (!keep) {
            std::error_code error;
            // Everything left (empty folders and temporaries) goes while the lock is still held.
            fs::remove_all(session, error);
        }
    }
    // Ordered by the document's name; the order of equal names is not specified.
    std::ranges::sort(taken, {}, &LeftAutosave::name);
    return taken;
}

std::optional<fs::path> AutosaveFolder::setAside(const URL& autosave) {
    const fs::path file = autosave.filePath();
    const fs::path folder = file.parent_path();
    const fs::path damaged = root_ / damagedFolderName;
    std::error_code error;
    // The whole document folder moves, under the same UUID name, beside any earlier damaged ones.
    if (createPrivateFolder(damaged, error) &&
        ::rename(folder.c_str(), (damaged / folder.filename()).c_str()) == 0) {
        // The file is no longer at autosave's place, so this removes nothing there. It only
        // releases the session if that leaves it empty.
        removeAutosave(autosave); // nothing left but the session's folder, when emptied
        return damaged / folder.filename() / file.filename();
    }
    // The document's only copy: it stays for a later launch, or the user, to try again.
    autosaveLogs().error("Cannot set the damaged autosave %{public}s aside, it stays: %{public}s",
                         file.string(), error ? error.message() : std::strerror(errno));
    return std::nullopt;
}

} // namespace velmora
