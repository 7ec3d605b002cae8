// The file a save writes and what the document keeps of it: a save through a
// symbolic link writes the file the link names, a saved file keeps its mode and
// group, and the question before the next save is about the file's content as
// the save left it.
#include "desktop/dialogs/NSAlert.hpp"
#include "desktop/documents/NSDocument.hpp"
#include "desktop/documents/NSDocumentController.hpp"
#include "desktop/undo/UndoManager.hpp"
#include "foundation/MainQueue.hpp"
#include "foundation/Timer.hpp"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace velmora {
namespace {

namespace fs = std::filesystem;
const std::string plainText = "public.plain-text";

// A text document written on the main thread or on the save's, after whose own
// work another program may reach its file.
class NoteDocument : public NSDocument {
public:
    std::string text;
    bool background = false;
    // Run where the save wrote, once its own work is done.
    std::function<void()> afterWriting;
    std::optional<SaveDestination> panelAnswer;

    bool autosavesInPlace() const override { return true; }
    void read(const Data& data, const std::string&) override {
        text.assign(data.begin(), data.end());
    }
    Data data(const std::string&) override { return Data(text.begin(), text.end()); }
    std::optional<SaveDestination> runSavePanel() override { return panelAnswer; }
    bool canAsynchronouslyWrite(const URL&, const std::string&,
                                NSSaveOperationType) const override {
        return background;
    }
    std::optional<FileChangeStamp> write(const URL& url, const std::string& typeName) override {
        const auto written = NSDocument::write(url, typeName);
        if (afterWriting) {
            afterWriting();
        }
        return written;
    }
    BackgroundWrite prepareAsynchronousWrite(const URL& url, const std::string& typeName,
                                             NSSaveOperationType operation) override {
        auto write = NSDocument::prepareAsynchronousWrite(url, typeName, operation);
        return [write = std::move(write), after = afterWriting] {
            const auto written = write();
            if (after) {
                after();
            }
            return written;
        };
    }

    // A user's edit: undoable, its group closed with the event loop's turn.
    void edit(const std::string& newText) {
        const auto old = text;
        text = newText;
        undoManager()->registerUndo<NoteDocument>(sharedAs<NoteDocument>(),
                                                  [old](NoteDocument& d) { d.edit(old); });
        QCoreApplication::processEvents();
    }
};

std::string contents(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void put(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// What the link at `path` holds; none for anything else.
std::optional<fs::path> linkedTo(const fs::path& path) {
    std::error_code error;
    auto text = fs::read_symlink(path, error);
    return error ? std::nullopt : std::optional(std::move(text));
}

struct stat statusOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status;
}

std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        found.push_back(entry.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    return found;
}

// A folder on another file system than `folder`, where the machine has one.
std::optional<fs::path> folderElsewhere(const fs::path& folder) {
    const fs::path shm = "/dev/shm";
    std::error_code error;
    if (!fs::is_directory(shm, error) || ::access(shm.c_str(), W_OK) != 0 ||
        statusOf(shm).st_dev == statusOf(folder).st_dev) {
        return std::nullopt;
    }
    const fs::path made = shm / ("velmora-document-files-" + std::to_string(::getpid()));
    fs::create_directories(made);
    return made;
}

// A group other than the file's that this user may give a file, if any.
std::optional<gid_t> anotherGroup(gid_t current) {
    if (::geteuid() == 0) {
        return current == 4242 ? 4243 : 4242;
    }
    std::vector<gid_t> groups(std::size_t(::getgroups(0, nullptr)));
    groups.resize(std::size_t(::getgroups(int(groups.size()), groups.data())));
    for (const gid_t group : groups) {
        if (group != current) {
            return group;
        }
    }
    return std::nullopt;
}

class DocumentFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temporary.isValid());
        controller->registerDocumentType({plainText, {"txt"}, "text/plain", "Text", true, [] {
                                              return std::make_shared<NoteDocument>();
                                          }});
        NSAlert::setTestResponder([this](const NSAlert& alert) {
            alerts.push_back(alert.messageText);
            return answer;
        });
    }
    void TearDown() override {
        for (const auto& document : std::vector(controller->documents())) {
            document->close(); // leaves the list
        }
        NSAlert::setTestResponder(nullptr);
        if (elsewhere) {
            fs::remove_all(*elsewhere);
        }
    }

    std::shared_ptr<NoteDocument> open(const fs::path& path, bool background) {
        std::shared_ptr<NSDocument> opened;
        controller->openDocument(URL::fileURL(path, false), false,
                                 [&](auto document, bool, std::exception_ptr error) {
                                     EXPECT_FALSE(error);
                                     opened = document;
                                 });
        const auto document = std::dynamic_pointer_cast<NoteDocument>(opened);
        if (document) {
            document->background = background;
        }
        return document;
    }

    QTemporaryDir temporary;
    fs::path folder = temporary.path().toStdString();
    std::optional<fs::path> elsewhere = folderElsewhere(folder);
    std::shared_ptr<NSDocumentController> controller = std::make_shared<NSDocumentController>();
    std::vector<std::string> alerts;
    NSModalResponse answer = NSAlertFirstButtonReturn;
};

// Notes.txt is a symbolic link to a file in another folder (a synced one, say):
// File > Save, an autosave and Save As onto such a link write the file the link
// names, through a temporary beside that file (so the rename works on another
// file system too), and leave the link as it was. The next save asks nothing.
TEST_F(DocumentFileTest, ASaveThroughASymbolicLinkWritesTheFileTheLinkNames) {
    enum class Save { fileSave, autosave, saveAs };
    const struct {
        const char* name;
        Save save;
        bool background;
        bool relative;    // the link names its file by a relative path
        bool throughLink; // the link names another link, which names the file
        bool otherFileSystem;
    } cases[] = {
        {"File > Save, on the main thread", Save::fileSave, false, false, false, false},
        {"File > Save, on the save's thread", Save::fileSave, true, false, false, false},
        {"autosave in place", Save::autosave, true, false, false, false},
        {"Save As onto a link", Save::saveAs, true, false, false, false},
        {"a relative link to a link", Save::fileSave, true, true, true, false},
        {"the file on another file system", Save::fileSave, false, false, false, true},
        {"the file on another file system, on the save's thread", Save::fileSave, true, false,
         false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.otherFileSystem && !elsewhere) {
            continue; // no second file system here
        }
        const fs::path work = folder / c.name;
        const fs::path synced =
            c.otherFileSystem ? *elsewhere / c.name : folder / "Synced" / c.name;
        fs::create_directories(work);
        fs::create_directories(synced);
        const fs::path target = synced / "Notes.txt";
        put(target, "first");
        fs::path named = target;
        if (c.throughLink) {
            fs::create_symlink(target, synced / "Latest.txt");
            named = synced / "Latest.txt";
        }
        const fs::path link = work / (c.save == Save::saveAs ? "Copy.txt" : "Notes.txt");
        const fs::path linkText = c.relative ? fs::relative(named, work) : named;
        fs::create_symlink(linkText, link);
        const auto before = names(synced);

        std::shared_ptr<NoteDocument> document;
        if (c.save == Save::saveAs) {
            put(work / "Draft.txt", "draft");
            document = open(work / "Draft.txt", c.background);
        } else {
            document = open(link, c.background);
        }
        ASSERT_TRUE(document);
        document->edit("second");
        switch (c.save) {
        case Save::fileSave:
            document->performAction("saveDocument:", nullptr); // Ctrl+S
            break;
        case Save::autosave:
            ASSERT_NE(document->autosaveTimer(), nullptr);
            document->autosaveTimer()->fire();
            break;
        case Save::saveAs:
            document->panelAnswer =
                NSDocument::SaveDestination{URL::fileURL(link, false), plainText};
            document->performAction("saveDocumentAs:", nullptr);
            break;
        }
        document->waitForSaves();
        MainQueue::runUntilIdle();

        EXPECT_EQ(linkedTo(link), linkText) << "the link stays as it was";
        EXPECT_EQ(contents(target), "second");
        EXPECT_EQ(names(synced), before) << "no temporary left beside the file";
        EXPECT_FALSE(document->isDocumentEdited());
        EXPECT_EQ(alerts, std::vector<std::string>());

        // The file the link names is the document's file from now on.
        document->edit("third");
        document->performAction("saveDocument:", nullptr);
        document->waitForSaves();
        EXPECT_EQ(linkedTo(link), linkText);
        EXPECT_EQ(contents(target), "third");
        EXPECT_EQ(alerts, std::vector<std::string>()) << "nobody else changed the file";
        document->close();
        alerts.clear();
    }
}

// A private file (0600), or one shared with a group, is saved with the mode
// and the group it had, on the main thread and on the save's; a new file gets
// the mode the user's umask gives.
TEST_F(DocumentFileTest, ASaveKeepsTheModeAndGroupOfTheFileItReplaces) {
    const struct {
        const char* name;
        mode_t mode;
        bool background;
        bool throughLink;
    } cases[] = {
        {"private, on the main thread", 0600, false, false},
        {"private, on the save's thread", 0600, true, false},
        {"shared with the group", 0660, true, false},
        {"read by the group", 0640, false, false},
        {"private, through a link", 0600, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = folder / (std::string(c.name) + ".txt");
        put(file, "first");
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        const auto group = anotherGroup(statusOf(file).st_gid);
        if (group) {
            ASSERT_EQ(::chown(file.c_str(), uid_t(-1), *group), 0);
        }
        fs::path opened = file;
        if (c.throughLink) {
            opened = folder / (std::string(c.name) + " link.txt");
            fs::create_symlink(file, opened);
        }
        const auto document = open(opened, c.background);
        ASSERT_TRUE(document);
        document->edit("second");
        document->performAction("saveDocument:", nullptr);
        document->waitForSaves();
        ASSERT_EQ(contents(file), "second");
        const auto saved = statusOf(file);
        EXPECT_EQ(saved.st_mode & 07777, c.mode);
        if (group) {
            EXPECT_EQ(saved.st_gid, *group);
        }
        document->close();
    }

    // Save As to a new name: 0666 less the umask.
    for (const mode_t mask : {mode_t(027), mode_t(077), mode_t(022)}) {
        for (const bool background : {false, true}) {
            SCOPED_TRACE(std::to_string(mask) + (background ? " on the save's thread" : ""));
            const fs::path draft = folder / "draft.txt";
            put(draft, "draft");
            const auto document = open(draft, background);
            ASSERT_TRUE(document);
            document->edit("new");
            const fs::path made = folder / ("new " + std::to_string(mask) +
                                            (background ? " background" : "") + ".txt");
            document->panelAnswer =
                NSDocument::SaveDestination{URL::fileURL(made, false), plainText};
            const mode_t old = ::umask(mask);
            document->performAction("saveDocumentAs:", nullptr);
            document->waitForSaves();
            ::umask(old);
            ASSERT_EQ(contents(made), "new");
            EXPECT_EQ(statusOf(made).st_mode & 07777, 0666 & ~mask);
            document->close();
        }
    }
}

// Another program writes the file right after a save put it in place, at the
// end of the save's own work: the next save asks before writing over it, and
// Cancel leaves the other program's bytes.
TEST_F(DocumentFileTest, AChangeRightAfterASaveIsAskedAboutBeforeTheNextSave) {
    for (const bool background : {false, true}) {
        SCOPED_TRACE(background ? "on the save's thread" : "on the main thread");
        const fs::path file = folder / (background ? "V background.txt" : "V.txt");
        put(file, "first");
        const auto document = open(file, background);
        ASSERT_TRUE(document);
        document->afterWriting = [file] {
            std::ofstream(file, std::ios::binary | std::ios::app) << " and another program's";
        };
        document->edit("second");
        document->performAction("saveDocument:", nullptr);
        document->waitForSaves();
        document->afterWriting = nullptr;
        ASSERT_EQ(contents(file), "second and another program's");
        EXPECT_EQ(alerts, std::vector<std::string>());

        document->edit("third");
        answer = NSAlertThirdButtonReturn; // Cancel
        document->performAction("saveDocument:", nullptr);
        document->waitForSaves();
        answer = NSAlertFirstButtonReturn;
        EXPECT_EQ(alerts,
                  std::vector<std::string>{"The file of the document \"" + file.stem().string() +
                                           "\" was changed by another program."});
        EXPECT_EQ(contents(file), "second and another program's");
        EXPECT_TRUE(document->isDocumentEdited());
        document->close();
        alerts.clear();
    }
}

// The question is about the file's content (its device, inode, size and time):
// `ln V.txt V2.txt`, a chmod or a second name removed again change the file's
// change time and link count, not what it holds; Ctrl+S asks nothing. Another
// program's write, or a file put in its place, is asked about.
TEST_F(DocumentFileTest, OnlyAChangeOfTheFilesContentIsAskedAbout) {
    const struct {
        const char* name;
        std::function<void(const fs::path&)> change;
        bool asked;
    } cases[] = {
        {"another name",
         [](const fs::path& file) { fs::create_hard_link(file, file.parent_path() / "V2.txt"); },
         false},
        {"another name, removed again",
         [](const fs::path& file) {
             fs::create_hard_link(file, file.parent_path() / "V3.txt");
             fs::remove(file.parent_path() / "V3.txt");
         },
         false},
        {"its mode changed",
         [](const fs::path& file) {
             fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
         },
         false},
        {"written by another program",
         [](const fs::path& file) { std::ofstream(file, std::ios::app) << "!"; }, true},
        {"replaced by another program",
         [](const fs::path& file) {
             put(file.parent_path() / "other", "other");
             fs::rename(file.parent_path() / "other", file);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = folder / c.name / "V.txt";
        fs::create_directories(file.parent_path());
        put(file, "first");
        const auto document = open(file, true);
        ASSERT_TRUE(document);
        c.change(file);
        document->edit("second");
        document->performAction("saveDocument:", nullptr); // Save Anyway, if asked
        document->waitForSaves();
        EXPECT_EQ(alerts.size(), c.asked ? 1u : 0u);
        EXPECT_EQ(contents(file), "second");
        document->close();
        alerts.clear();
    }
}

} // namespace
} // namespace velmora
