// Saves and autosaves on a nearly full disk, on a real small file system: an
// 8 MB tmpfs that a second run of each test mounts in a user and mount
// namespace of its own, where the machine allows it.
#include "Canvas/RasterLayer.hpp"
#include "app/Document/OpenSketch.hpp"
#include "desktop/documents/AutosaveFolder.hpp"
#include "desktop/versions/VersionStore.hpp"
#include "foundation/Timer.hpp"
#include "support/ChildProcess.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <random>
#include <sys/statvfs.h>
#include <thread>

namespace velmora {
namespace {

namespace fs = std::filesystem;
constexpr const char* smallFileSystem = "VELMORA_SMALL_FILE_SYSTEM";

std::uint64_t freeBytes(const fs::path& folder) {
    struct statvfs status {};
    return ::statvfs(folder.c_str(), &status) == 0 ? status.f_bavail * status.f_frsize : 0;
}

// A save lets go of the file it replaced on a background queue, and its room
// comes back only then: waits until the room taken is all the files there hold.
bool roomSettled(const fs::path& folder) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        struct statvfs disk {};
        ::statvfs(folder.c_str(), &disk);
        std::uint64_t held = 0;
        std::error_code error;
        for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
             it.increment(error)) {
            struct stat status {};
            held += ::lstat(it->path().c_str(), &status) == 0 ? status.st_blocks * 512 : 0;
        }
        if ((disk.f_blocks - disk.f_bfree) * disk.f_frsize <= held) {
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
}

// The second run, on the small file system at `folder`, the versions kept on
// the same disk as in a home folder: a document of 2.19 MB saved with room to
// spare, then with one and a half times its size free, then with half its
// size free, which only the store's versions can make room for.
void saveOnANearlyFullDisk(const fs::path& folder) {
    test::OpenSketch sketch;
    // Opaque noise, which no coding makes smaller.
    const auto layer = std::static_pointer_cast<RasterLayer>(
        sketch.document->layeredCanvas()->immediateLayers()[0]);
    auto noise = NSBitmapImageRep::makeRGBA8(527, 527, ColorManagement::workingNSColorSpace());
    std::mt19937 random(7);
    for (int64_t i = 0; i < 527 * 527 * 4; ++i) {
        noise->row(i / (527 * 4))[i % (527 * 4)] = i % 4 == 3 ? 255 : uint8_t(random());
    }
    const fs::path path = folder / "Noise.velmora";
    test::writeFile(path, NativeDocument::data(*LayeredCanvas::make(*noise, "Noise"), noise));
    const std::uint64_t size = fs::file_size(path);
    ASSERT_NEAR(double(size), 2.19e6, 0.05e6);
    const auto store = std::make_shared<VersionStore>(folder / "Versions");
    sketch.document->versionStore = store;
    sketch.document->setFileURL(URL::fileURL(path, false));
    sketch.document->read(URL::fileURL(path, false), sketch.document->fileType());

    const struct {
        const char* name;
        std::uint64_t left; // free bytes made before the save; 0: as it comes
        std::size_t versions;
    } saves[] = {{"room to spare", 0, 1},
                 {"1.5 times its size free", size * 3 / 2, 1},
                 {"again", 0, 1},
                 {"half its size free", size / 2, 0}};
    int stroke = 0;
    for (const auto& save : saves) {
        SCOPED_TRACE(save.name);
        ASSERT_TRUE(roomSettled(folder));
        if (save.left != 0) { // another program fills the disk
            const fs::path filler = folder / std::to_string(stroke);
            const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            ASSERT_GT(freeBytes(folder), save.left);
            ASSERT_EQ(::posix_fallocate(fd, 0, off_t(freeBytes(folder) - save.left)), 0);
            ::close(fd);
        }
        const auto canvas = sketch.document->layeredCanvas();
        std::static_pointer_cast<RasterLayer>(canvas->immediateLayers()[0])
            ->paste(*test::asymmetricPicture(12, 8, true), {10 * ++stroke, 20, 0});
        sketch.document->updateChangeCount(NSDocumentChangeType::changeDone);
        sketch.document->gate->open();
        sketch.document->performAction("saveDocument:", nullptr); // File > Save
        sketch.document->waitForSaves();
        EXPECT_EQ(sketch.alerts, std::vector<std::string>());
        EXPECT_FALSE(sketch.document->isDocumentEdited());
        EXPECT_EQ(store->versions(URL::fileURL(path, false)).size(), save.versions);
        std::error_code error; // nothing partly written is left in the store
        for (fs::recursive_directory_iterator it(folder / "Versions", error), end;
             !error && it != end; it.increment(error)) {
            EXPECT_FALSE(it->path().filename().string().starts_with(".keep-")) << it->path();
        }
    }
}

// The flattened canvas an untitled document without a window is written with.
struct Flattened : BitmapProvider {
    std::shared_ptr<NSBitmapImageRep> picture = test::asymmetricPicture(16, 12);
    std::shared_ptr<NSBitmapImageRep> bitmap() override { return picture; }
};

// Another program takes the disk's last byte; the file it fills it with.
fs::path fillDisk(const fs::path& folder) {
    const fs::path filler = folder / "filler";
    EXPECT_TRUE(roomSettled(folder));
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_EQ(::posix_fallocate(fd, 0, off_t(freeBytes(folder))), 0);
    ::close(fd);
    return filler;
}

// A change, then the autosave it brings falls due; whether one was due.
bool changeAndAutosave(NSDocument& document, bool change = true) {
    if (change) {
        document.updateChangeCount(NSDocumentChangeType::changeDone);
    }
    if (!document.autosaveTimer() || !document.autosaveTimer()->isValid()) {
        return false;
    }
    document.autosaveTimer()->fire();
    document.waitForSaves();
    MainQueue::runUntilIdle();
    return true;
}

// A document saved on the disk, the disk filled, a stroke, File > Save: one
// alert. Painting on, every autosave fails without a word and is tried again
// until room is made; a new run of failures is told once again. An untitled
// document's autosave is told once too, by the document's name.
void autosaveOnAFullDisk(const fs::path& folder) {
    test::OpenSketch sketch;
    sketch.document->gate->open(100);
    const fs::path path = folder / "Sketch.velmora";
    fs::copy_file(sketch.path, path);
    sketch.document->setFileURL(URL::fileURL(path, false));
    sketch.document->read(URL::fileURL(path, false), sketch.document->fileType());
    fs::path filler = fillDisk(folder);
    const auto layer = std::static_pointer_cast<RasterLayer>(
        sketch.document->layeredCanvas()->immediateLayers()[0]);
    layer->paste(*test::asymmetricPicture(12, 8, true), {2, 2, 0});
    sketch.document->updateChangeCount(NSDocumentChangeType::changeDone);
    sketch.document->performAction("saveDocument:", nullptr); // File > Save
    sketch.document->waitForSaves();
    ASSERT_EQ(sketch.alerts.size(), 1u);
    for (int stroke = 0; stroke < 2; ++stroke) {
        layer->paste(*test::asymmetricPicture(12, 8, true), {stroke, 0, 0});
        EXPECT_TRUE(changeAndAutosave(*sketch.document));
    }
    EXPECT_EQ(sketch.alerts.size(), 1u) << sketch.alerts.back();
    EXPECT_TRUE(sketch.document->isDocumentEdited());
    fs::remove(filler);
    ASSERT_TRUE(roomSettled(folder));
    EXPECT_TRUE(changeAndAutosave(*sketch.document, false)) << "the autosave is tried again";
    EXPECT_FALSE(sketch.document->isDocumentEdited());
    filler = fillDisk(folder);
    EXPECT_TRUE(changeAndAutosave(*sketch.document));
    EXPECT_EQ(sketch.alerts.size(), 2u) << "a new run of failures is told";

    fs::remove(filler);
    const fs::path root = folder / "Autosaves";
    AutosaveFolder::setShared(std::make_shared<AutosaveFolder>(root));
    const auto untitled = sketch.controller->openUntitledDocumentAndDisplay(false);
    const auto document = std::dynamic_pointer_cast<Document>(untitled);
    const auto flattened = std::make_shared<Flattened>();
    document->setContent(LayeredCanvas::make(*flattened->picture, "Ink"));
    document->setBitmapProvider(flattened);
    filler = fillDisk(folder);
    EXPECT_TRUE(changeAndAutosave(*document));
    EXPECT_TRUE(changeAndAutosave(*document));
    ASSERT_EQ(sketch.alerts.size(), 3u);
    EXPECT_EQ(sketch.alerts[2],
              "The document \"" + document->displayName() + "\" could not be autosaved.");
    EXPECT_EQ(sketch.informativeTexts[2].find(root.string()), std::string::npos)
        << sketch.informativeTexts[2];
    fs::remove(filler);
    ASSERT_TRUE(roomSettled(folder));
    EXPECT_TRUE(changeAndAutosave(*document, false));
    ASSERT_TRUE(document->autosavedContentsFileURL());
    EXPECT_TRUE(fs::exists(document->autosavedContentsFileURL()->filePath()));
    EXPECT_EQ(sketch.alerts.size(), 3u);
    document->close();
    AutosaveFolder::setShared(nullptr);
}

// This test again, on the small file system, in a namespace of its own.
void rerunOnASmallFileSystem() {
    QTemporaryDir mountPoint;
    const std::string folder = mountPoint.path().toStdString();
    const std::string mount = "mount -t tmpfs -o size=8m velmora \"$0\"";
    std::vector<std::string> probe{"--user", "--map-root-user", "--mount", "sh", "-c"};
    auto run = probe;
    probe.insert(probe.end(), {mount, folder});
    if (const auto tried = test::runChild("unshare", probe); tried.exitCode != 0) {
        GTEST_SKIP() << "No small file system can be mounted here: " << tried.output;
    }
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    run.insert(run.end(), {mount + " && exec \"$1\" --gtest_filter=FullDisk." + name, folder,
                           fs::read_symlink("/proc/self/exe").string()});
    const auto result = test::runChild("unshare", run, {{smallFileSystem, folder}});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("[  PASSED  ] 1 test"), std::string::npos) << result.output;
}

} // namespace

TEST(FullDisk, ASaveNeverFailsForTheVersionItWouldKeep) {
    if (const char* mounted = std::getenv(smallFileSystem)) {
        saveOnANearlyFullDisk(mounted);
        return;
    }
    rerunOnASmallFileSystem();
}

TEST(FullDisk, AFailingAutosaveTellsOnceThenRetriesQuietly) {
    if (const char* mounted = std::getenv(smallFileSystem)) {
        autosaveOnAFullDisk(mounted);
        return;
    }
    rerunOnASmallFileSystem();
}

} // namespace velmora
