// File > Save on a nearly full disk, on a real small file system: an 8 MB
// tmpfs that a second run of this test mounts in a user and mount namespace of
// its own, where the machine allows it.
#include "Canvas/RasterLayer.hpp"
#include "app/Document/OpenSketch.hpp"
#include "desktop/versions/VersionStore.hpp"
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

} // namespace

TEST(FullDisk, ASaveNeverFailsForTheVersionItWouldKeep) {
    if (const char* mounted = std::getenv(smallFileSystem)) {
        saveOnANearlyFullDisk(mounted);
        return;
    }
    QTemporaryDir mountPoint;
    const std::string folder = mountPoint.path().toStdString();
    const std::string mount = "mount -t tmpfs -o size=8m velmora \"$0\"";
    std::vector<std::string> probe{"--user", "--map-root-user", "--mount", "sh", "-c"};
    auto run = probe;
    probe.insert(probe.end(), {mount, folder});
    if (const auto tried = test::runChild("unshare", probe); tried.exitCode != 0) {
        GTEST_SKIP() << "No small file system can be mounted here: " << tried.output;
    }
    run.insert(run.end(), {mount + " && exec \"$1\" --gtest_filter=FullDisk.*", folder,
                           fs::read_symlink("/proc/self/exe").string()});
    const auto result = test::runChild("unshare", run, {{smallFileSystem, folder}});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("[  PASSED  ] 1 test"), std::string::npos) << result.output;
}

} // namespace velmora
