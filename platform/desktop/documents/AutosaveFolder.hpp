// Where documents without a file (or a flat one) autosave, and what a crashed or killed
// program left there.
#pragma once

#include "foundation/URL.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// The autosaves of documents that have no file of the user's. A running
// program keeps them in a session folder of its own under the root, locked
// (flock) while the program runs, each document in a folder of its own there,
// its file named after the document ("Untitled.velmora"). Closing a document
// removes its autosave, so a program that quit leaves nothing; a session
// folder whose lock is free was left by one that crashed or was killed, and
// the next launch takes its autosaves over. Its folders have mode 0700.
// A document tied to a file its autosaves cannot go to autosaves here too.
// Main thread only.
class AutosaveFolder {
public:
    // $XDG_STATE_HOME/velmora/Autosaves, else ~/.local/state/velmora/Autosaves;
    // none while tests run (VELMORA_TEST) or without a home.
    static std::optional<std::filesystem::path> standardRoot();
    // The program's: in standardRoot() unless set (tests); none keeps no
    // autosave of a document without a file.
    static const std::shared_ptr<AutosaveFolder>& shared();
    static void setShared(std::shared_ptr<AutosaveFolder> folder);

    explicit AutosaveFolder(std::filesystem::path root);
    // Lets the session's lock go; its files stay.
    ~AutosaveFolder();
    AutosaveFolder(const AutosaveFolder&) = delete;
    AutosaveFolder& operator=(const AutosaveFolder&) = delete;

    const std::filesystem::path& root() const { return root_; }

    // The file of the user's that a document autosaved here stands for, when
    // its autosaves cannot go to it (a flat image), and the type it is saved as.
    struct DocumentFile {
        URL url;
        std::string type;
    };
    // The file for the autosaves of a new document named `name`, in a folder
    // of its own made in this session's, where `file` is noted beside it.
    // Throws std::system_error when the folders or the note cannot be made.
    URL makeAutosaveURL(const std::string& name, const std::string& extension,
                        const std::optional<DocumentFile>& file = std::nullopt);
    // Removes the autosave with its folder (and any temporary a write left);
    // the session's folder goes with its last document. Never throws.
    void removeAutosave(const URL& autosave);

    struct LeftAutosave {
        URL url;          // moved into this session's folder
        std::string name; // the document's, as it was named
        std::optional<DocumentFile> file;
    };
    // The autosaves of programs no longer running, moved into this session's
    // folder, by name; what else such a program left (temporaries of writes it
    // was killed in) goes. Sessions of running programs are left alone.
    // Problems are logged and what cannot be taken stays where it is.
    std::vector<LeftAutosave> takeOverLeftAutosaves();
    // Moves an autosave that cannot be read out of the way, into "Damaged"
    // under the root, where no launch offers it again; the file's new place,
    // none when it could not be moved: it stays where it is then, and the
    // next launch offers it again.
    std::optional<std::filesystem::path> setAside(const URL& autosave);

private:
    // Made and locked on first use.
    const std::filesystem::path& sessionFolder();
    void releaseSession();

    std::filesystem::path root_;
    std::filesystem::path session_;
    int lock_ = -1;
};

} // namespace velmora
