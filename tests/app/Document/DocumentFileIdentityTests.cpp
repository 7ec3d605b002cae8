// A picture's file as its saves leave it, with and without the versions store:
// saved through a symbolic link, the file the link names is written and its
// versions follow it; the file keeps its mode and group; the next save asks
// about a change made right after this one, and not about a second name.
#include "Canvas/CanvasArchive.hpp"
#include "Canvas/RasterLayer.hpp"
#include "Document/Document.hpp"
#include "Document/DocumentController.hpp"
#include "Document/NativeDocument.hpp"
#include "Document/Viewers/DocumentStoryboard.hpp"
#include "app/Document/DocumentTestSupport.hpp"
#include "desktop/dialogs/NSAlert.hpp"
#include "desktop/versions/VersionStore.hpp"
#include "foundation/MainQueue.hpp"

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
const std::string native = "com.tovik.velmora-image";
const std::string png = "public.png";

// The program's document, after whose own work on the save's thread another
// program may reach the file.
class WatchedDocument : public Document {
public:
    std::function<void()> afterWriting;
    BackgroundWrite prepareAsynchronousWrite(const URL& url, const std::string& type,
                                             NSSaveOperationType operation) override {
        auto write = Document::prepareAsynchronousWrite(url, type, operation);
        return [write = std::move(write), after = afterWriting] {
            const auto written = write();
            if (after) {
                after();
            }
            return written;
        };
    }
};

std::vector<uint8_t> pictureFile(const std::string& type) {
    const auto picture = test::asymmetricPicture(16, 12);
    return type == native ? NativeDocument::data(*LayeredCanvas::make(*picture, "Ink"), picture)
                          : test::pngOf(*picture);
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

std::optional<fs::path> folderElsewhere(const fs::path& folder) {
    const fs::path shm = "/dev/shm";
    std::error_code error;
    if (!fs::is_directory(shm, error) || ::access(shm.c_str(), W_OK) != 0 ||
        statusOf(shm).st_dev == statusOf(folder).st_dev) {
        return std::nullopt;
    }
    const fs::path made = shm / ("velmora-identity-" + std::to_string(::getpid()));
    fs::create_directories(made);
    return made;
}

class DocumentFileIdentityTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temporary.isValid());
        registerDocumentStoryboard();
        NSAlert::setTestResponder([this](const NSAlert& alert) {
            alerts.push_back(alert.messageText);
            return answer;
        });
    }
    void TearDown() override {
        for (const auto& document : std::vector(controller->documents())) {
            document->close(); // leaves the list
        }
        MainQueue::runUntilIdle();
        NSAlert::setTestResponder(nullptr);
        if (elsewhere) {
            fs::remove_all(*elsewhere);
        }
    }

    // Opened at `path` in its window, as the program opens it.
    std::shared_ptr<WatchedDocument> open(const fs::path& path, const std::string& type,
                                          std::shared_ptr<VersionStore> store) {
        const auto document = std::make_shared<WatchedDocument>();
        document->versionStore = std::move(store);
        document->setFileURL(URL::fileURL(path, false));
        document->setFileType(type);
        document->read(test::readFile(path), type);
        controller->addDocument(document);
        document->makeWindowControllers();
        document->showWindows();
        MainQueue::runUntilIdle();
        return document;
    }
    // A stroke's worth: one undoable edit, a layer added as the Layers panel adds it.
    static void edit(Document& document) {
        const auto canvas = document.layeredCanvas();
        canvas->insertLayer(RasterLayer::make("Stroke"),
                            {int64_t(canvas->immediateLayers().size())});
        QCoreApplication::processEvents();
    }
    static void save(Document& document) {
        document.performAction("saveDocument:", nullptr); // Ctrl+S
        document.waitForSaves();
        MainQueue::runUntilIdle();
    }

    QTemporaryDir temporary;
    fs::path folder = temporary.path().toStdString();
    std::optional<fs::path> elsewhere = folderElsewhere(folder);
    std::shared_ptr<DocumentController> controller = std::make_shared<DocumentController>();
    std::vector<std::string> alerts;
    NSModalResponse answer = NSAlertFirstButtonReturn;
};

// Sketch.velmora is a symbolic link to a file in a synced folder: File > Save
// writes that file, beside it (also on another file system), the link stays as
// it was; the version kept is the file the link names as it was, listed for
// the link and for the file alike, with or without extended attributes.
TEST_F(DocumentFileIdentityTest, ASaveThroughALinkWritesTheFileItNamesAndItsVersionsFollow) {
    const struct {
        const char* name;
        std::string type;
        bool versions;
        bool attributes;
        bool otherFileSystem;
    } cases[] = {
        {"native", native, false, true, false},
        {"native, versions", native, true, true, false},
        {"native, versions without attributes", native, true, false, false},
        {"flat", png, false, true, false},
        {"flat, versions", png, true, true, false},
        {"native, versions, another file system", native, true, true, true},
        {"flat, another file system", png, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.otherFileSystem && !elsewhere) {
            continue;
        }
        const std::string extension = c.type == native ? ".velmora" : ".png";
        const fs::path work = folder / c.name;
        const fs::path synced = (c.otherFileSystem ? *elsewhere : folder / "Synced") / c.name;
        fs::create_directories(work);
        fs::create_directories(synced);
        const fs::path target = synced / ("Sketch" + extension);
        const fs::path link = work / ("Sketch" + extension);
        test::writeFile(target, pictureFile(c.type));
        fs::create_symlink(target, link);
        const auto original = test::readFile(target);
        const ino_t inode = statusOf(target).st_ino;
        const auto inSynced = names(synced);
        VersionStore::Options options;
        options.extendedAttributes = c.attributes;
        const auto store = c.versions ? std::make_shared<VersionStore>(
                                            folder / (std::string(c.name) + " Versions"), options)
                                      : nullptr;

        const auto document = open(link, c.type, store);
        edit(*document);
        save(*document);

        EXPECT_EQ(alerts, std::vector<std::string>());
        EXPECT_EQ(linkedTo(link), target) << "the link stays as it was";
        EXPECT_EQ(names(work), std::vector<std::string>{link.filename().string()});
        EXPECT_EQ(names(synced), inSynced) << "no temporary left beside the file";
        EXPECT_NE(statusOf(target).st_ino, inode) << "the file is written";
        if (c.type == native) {
            EXPECT_EQ(CanvasArchive::readCanvas(test::readFile(target))->immediateLayers().size(),
                      2u);
        }
        EXPECT_FALSE(document->isDocumentEdited());
        if (store) {
            for (const fs::path& named : {link, target}) {
                const auto versions = store->versions(URL::fileURL(named, false));
                ASSERT_EQ(versions.size(), 1u) << named;
                EXPECT_FALSE(versions[0].isDamaged) << versions[0].error;
                EXPECT_EQ(test::readFile(versions[0].url.filePath()), original);
            }
        }

        // The next save replaces the same file, nobody else having changed it.
        const ino_t firstSave = statusOf(target).st_ino;
        edit(*document);
        save(*document);
        EXPECT_EQ(alerts, std::vector<std::string>());
        EXPECT_EQ(linkedTo(link), target);
        EXPECT_NE(statusOf(target).st_ino, firstSave);
        if (store) {
            EXPECT_EQ(store->versions(URL::fileURL(target, false)).size(), 2u);
        }
        document->close();
    }
}

// A private picture (0600), or one shared with a group, keeps its mode and
// group through File > Save, with and without the versions store.
TEST_F(DocumentFileIdentityTest, ASaveKeepsTheModeAndGroupOfThePicture) {
    const struct {
        const char* name;
        std::string type;
        bool versions;
        mode_t mode;
    } cases[] = {
        {"native", native, false, 0600},
        {"native, versions", native, true, 0600},
        {"flat", png, false, 0600},
        {"flat, versions", png, true, 0640},
        {"native, group", native, false, 0660},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path =
            folder / (std::string(c.name) + (c.type == native ? ".velmora" : ".png"));
        test::writeFile(path, pictureFile(c.type));
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        const gid_t group = ::geteuid() == 0 ? 4242 : statusOf(path).st_gid;
        ASSERT_EQ(::chown(path.c_str(), uid_t(-1), group), 0);
        const auto store =
            c.versions ? std::make_shared<VersionStore>(folder / "Versions") : nullptr;
        const auto document = open(path, c.type, store);
        edit(*document);
        save(*document);
        EXPECT_EQ(alerts, std::vector<std::string>());
        EXPECT_EQ(statusOf(path).st_mode & 07777, c.mode);
        EXPECT_EQ(statusOf(path).st_gid, group);
        document->close();
    }
}

// Another program writes the picture right after a save put it in place, at
// the end of the save's own work: the next File > Save asks first, and Cancel
// leaves the other program's bytes.
TEST_F(DocumentFileIdentityTest, AChangeRightAfterASaveIsAskedAboutBeforeTheNext) {
    const struct {
        const char* name;
        std::string type;
        bool versions;
    } cases[] = {
        {"native", native, false},
        {"native, versions", native, true},
        {"flat", png, false},
        {"flat, versions", png, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path =
            folder / (std::string(c.name) + (c.type == native ? ".velmora" : ".png"));
        test::writeFile(path, pictureFile(c.type));
        const auto store =
            c.versions ? std::make_shared<VersionStore>(folder / "Versions") : nullptr;
        const auto document = open(path, c.type, store);
        document->afterWriting = [path] {
            std::ofstream(path, std::ios::binary | std::ios::app) << "another program's";
        };
        edit(*document);
        save(*document);
        document->afterWriting = nullptr;
        EXPECT_EQ(alerts, std::vector<std::string>());
        const auto theirs = test::readFile(path);

        edit(*document);
        answer = NSAlertThirdButtonReturn; // Cancel
        save(*document);
        answer = NSAlertFirstButtonReturn;
        EXPECT_EQ(alerts,
                  std::vector<std::string>{"The file of the document \"" + path.stem().string() +
                                           "\" was changed by another program."});
        EXPECT_EQ(test::readFile(path), theirs);
        EXPECT_TRUE(document->isDocumentEdited());
        document->close();
        alerts.clear();
    }
}

// V.velmora open, `ln V.velmora V2.velmora`, a stroke, Ctrl+S: the file's
// content is what the document read, so nothing is asked; the same after a
// save. The other name keeps the file as it was.
TEST_F(DocumentFileIdentityTest, ASecondNameIsNoChange) {
    for (const bool versions : {false, true}) {
        SCOPED_TRACE(versions ? "versions" : "no versions");
        const fs::path work = folder / (versions ? "versions" : "none");
        fs::create_directories(work);
        const fs::path path = work / "V.velmora";
        test::writeFile(path, pictureFile(native));
        const auto original = test::readFile(path);
        const auto store = versions ? std::make_shared<VersionStore>(work / "Versions") : nullptr;
        const auto document = open(path, native, store);
        fs::create_hard_link(path, work / "V2.velmora");
        edit(*document);
        save(*document);
        EXPECT_EQ(alerts, std::vector<std::string>());
        EXPECT_EQ(test::readFile(work / "V2.velmora"), original);

        fs::create_hard_link(path, work / "V3.velmora");
        edit(*document);
        save(*document);
        EXPECT_EQ(alerts, std::vector<std::string>());
        EXPECT_FALSE(document->isDocumentEdited());
        document->close();
    }
}

} // namespace
} // namespace velmora
