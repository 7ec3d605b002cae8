// File > Save on a nearly full disk, on a real small file system: an 8 MB
// tmpfs that a second run of this test mounts in a user and mount namespace of
// its own, where the machine allows it.
#include "Canvas/CanvasArchive.hpp"
#include "Canvas/RasterLayer.hpp"
#include "Document/Document.hpp"
#include "Document/DocumentController.hpp"
#include "Document/NativeDocument.hpp"
#include "Document/Viewers/DocumentStoryboard.hpp"
#include "app/Document/DocumentTestSupport.hpp"
#include "core/Canvas/PixelTestSupport.hpp"
#include "desktop/dialogs/NSAlert.hpp"
#include "desktop/versions/VersionStore.hpp"
#include "foundation/MainQueue.hpp"
#include "support/ChildProcess.hpp"

#include <QTemporaryDir>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <random>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

namespace velmora {
namespace {

namespace fs = std::filesystem;
const std::string native = "com.tovik.velmora-image";
constexpr const char* smallFileSystem = "VELMORA_SMALL_FILE_SYSTEM";
constexpr const char* testName = "FullDisk.ASaveNeverFailsForTheVersionItWouldKeep";

// Opaque noise, which no coding makes smaller.
NSBitmapImageRepRef noise(int64_t width, int64_t height) {
    auto rep = NSBitmapImageRep::makeRGBA8(width, height, ColorManagement::workingNSColorSpace());
    std::mt19937 random(7);
    for (int64_t y = 0; y < height; ++y) {
        for (int64_t x = 0; x < width * 4; ++x) {
            rep->row(y)[x] = x % 4 == 3 ? 255 : static_cast<uint8_t>(random());
        }
    }
    return rep;
}

std::uint64_t freeBytes(const fs::path& folder) {
    struct statvfs status {};
    return ::statvfs(folder.c_str(), &status) == 0
               ? std::uint64_t(status.f_bavail) * status.f_frsize
               : 0;
}

// Takes all but `left` bytes of the file system's free room.
void fillLeaving(const fs::path& file, std::uint64_t left) {
    const std::uint64_t room = freeBytes(file.parent_path());
    ASSERT_GT(room, left);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::vector<char> block(1 << 16, 'f');
    for (std::uint64_t written = 0; written < room - left;) {
        const std::size_t n =
            std::size_t(std::min<std::uint64_t>(block.size(), room - left - written));
        ASSERT_EQ(::write(fd, block.data(), n), ssize_t(n));
        written += n;
    }
    ::close(fd);
}

std::vector<std::vector<uint8_t>> pixelsOf(const LayeredCanvas& canvas) {
    std::vector<std::vector<uint8_t>> pixels;
    for (const auto& patch :
         std::static_pointer_cast<RasterLayer>(canvas.immediateLayers()[0])->patches()) {
        pixels.push_back(testing::texturePixels(patch->texture()));
    }
    return pixels;
}

// A save lets go of the file it replaced on a background queue, and only then
// does its room come back: waits for that, as a person's next save would.
bool replacedFilesClosed(const fs::path& folder) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        bool open = false;
        std::error_code error;
        for (fs::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
             it.increment(error)) {
            std::error_code unreadable;
            const std::string target = fs::read_symlink(it->path(), unreadable).string();
            open = open || (target.starts_with(folder.string()) && target.ends_with(" (deleted)"));
        }
        if (!open) {
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
}

bool hasUnfinishedCopy(const fs::path& store) {
    std::error_code error;
    for (fs::recursive_directory_iterator it(store, error), end; !error && it != end;
         it.increment(error)) {
        if (it->path().filename().string().starts_with(".keep-")) {
            return true;
        }
    }
    return false;
}

// The second run, on the small file system mounted at `folder`, the versions
// kept on the same disk, as in a home folder: a document of 2.19 MB saved with
// room to spare, then with one and a half times its size free, then with half
// its size free, which only the store's versions can make room for.
void saveOnANearlyFullDisk(const fs::path& folder) {
    const auto controller = std::make_shared<DocumentController>();
    registerDocumentStoryboard();
    std::vector<std::string> alerts;
    NSAlert::setTestResponder([&](const NSAlert& alert) {
        alerts.push_back(alert.messageText + " " + alert.informativeText);
        return NSAlertFirstButtonReturn;
    });
    const fs::path path = folder / "Noise.velmora";
    const auto picture = noise(527, 527);
    test::writeFile(path, NativeDocument::data(*LayeredCanvas::make(*picture, "Noise"), picture));
    const std::uint64_t size = fs::file_size(path);
    ASSERT_GT(size, 2'000'000u);
    ASSERT_LT(size, 2'500'000u);

    const auto store = std::make_shared<VersionStore>(folder / "Versions");
    const auto document = std::make_shared<Document>();
    document->versionStore = store;
    document->setFileURL(URL::fileURL(path, false));
    document->setFileType(native);
    document->read(*document->fileURL(), native);
    controller->addDocument(document);
    document->makeWindowControllers();
    document->showWindows();
    MainQueue::runUntilIdle();
    const auto layer =
        std::static_pointer_cast<RasterLayer>(document->layeredCanvas()->immediateLayers()[0]);

    const struct {
        const char* name;
        std::uint64_t left; // free bytes before the save, none: as it comes
        std::size_t versions;
    } saves[] = {{"room to spare", 0, 1},
                 {"1.5 times its size free", size * 3 / 2, 1},
                 {"again", 0, 1},
                 {"half its size free", size / 2, 0}};
    int filler = 0;
    int strokes = 0;
    for (const auto& save : saves) {
        SCOPED_TRACE(save.name);
        ASSERT_TRUE(replacedFilesClosed(folder));
        if (save.left != 0) {
            fillLeaving(folder / ("filler " + std::to_string(++filler)), save.left);
        }
        layer->paste(*test::asymmetricPicture(12, 8, true), {10 * ++strokes, 20, 0}); // a stroke
        document->updateChangeCount(NSDocumentChangeType::changeDone);
        document->performAction("saveDocument:", nullptr); // File > Save
        document->waitForSaves();
        MainQueue::runUntilIdle();
        EXPECT_EQ(alerts, std::vector<std::string>());
        EXPECT_FALSE(document->isDocumentEdited());
        const auto saved = CanvasArchive::readCanvas(test::readFile(path));
        EXPECT_EQ(pixelsOf(*saved), pixelsOf(*document->layeredCanvas()));
        EXPECT_FALSE(hasUnfinishedCopy(folder / "Versions"));
        EXPECT_EQ(store->versions(*document->fileURL()).size(), save.versions);
    }
    document->close();
    MainQueue::runUntilIdle();
    NSAlert::setTestResponder(nullptr);
}

} // namespace

TEST(FullDisk, ASaveNeverFailsForTheVersionItWouldKeep) {
    if (const char* mounted = std::getenv(smallFileSystem)) {
        saveOnANearlyFullDisk(mounted);
        return;
    }
    QTemporaryDir mountPoint;
    ASSERT_TRUE(mountPoint.isValid());
    const std::string folder = mountPoint.path().toStdString();
    const std::vector<std::string> namespaces{"--user", "--map-root-user", "--mount"};
    const std::string mount = "mount -t tmpfs -o size=8m velmora \"$0\"";
    auto probe = namespaces;
    probe.insert(probe.end(), {"sh", "-c", mount, folder});
    if (const auto tried = test::runChild("unshare", probe); tried.exitCode != 0) {
        GTEST_SKIP() << "No small file system can be mounted here: " << tried.output;
    }
    auto run = namespaces;
    run.insert(run.end(), {"sh", "-c", mount + " && exec \"$1\" --gtest_filter=" + testName, folder,
                           fs::read_symlink("/proc/self/exe").string()});
    const auto result = test::runChild("unshare", run, {{smallFileSystem, folder}});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("[  PASSED  ] 1 test"), std::string::npos) << result.output;
}

} // namespace velmora
