// Killed at any moment while it autosaves a document that has no file, the
// program leaves an autosave that the next launch reads whole.
#include "Canvas/RasterLayer.hpp"
#include "Document/Document.hpp"
#include "Document/DocumentController.hpp"
#include "Document/NativeDocument.hpp"
#include "app/Document/DocumentTestSupport.hpp"
#include "core/Canvas/PixelTestSupport.hpp"
#include "desktop/documents/AutosaveFolder.hpp"
#include "foundation/MainQueue.hpp"
#include "foundation/Timer.hpp"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <random>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace velmora {
namespace {

namespace fs = std::filesystem;
constexpr const char* rootVariable = "VELMORA_AUTOSAVE_KILL_ROOT";
constexpr int64_t side = 1024;

// The canvas after change k: one of three noises, the same upside down (a
// file's rows run the other way), opaque.
uint8_t sample(int64_t x, int64_t y, int k, int channel) {
    const uint64_t row = std::uint64_t(std::min(y, side - 1 - y));
    const uint64_t h =
        (uint64_t(x) * 73856093u) ^ (row * 19349663u) ^ (uint64_t(k % 3) * 83492791u);
    return uint8_t((h * 2654435761u) >> (8 + 8 * channel));
}

std::shared_ptr<NSBitmapImageRep> picture(int k) {
    auto bitmap = NSBitmapImageRep::makeRGBA8(side, side, ColorManagement::workingNSColorSpace());
    for (int64_t y = 0; y < side; ++y) {
        for (int64_t x = 0; x < side; ++x) {
            uint8_t* p = bitmap->row(y) + 4 * x;
            p[0] = sample(x, y, k, 0);
            p[1] = sample(x, y, k, 1);
            p[2] = sample(x, y, k, 2);
            p[3] = 255;
        }
    }
    return bitmap;
}

// The flattened canvas as the window's drawing controller gives it.
struct Flattened : BitmapProvider {
    std::shared_ptr<NSBitmapImageRep> current;
    std::shared_ptr<NSBitmapImageRep> bitmap() override { return current; }
};

// Whether the canvas is the one change k left, whole.
::testing::AssertionResult isWholeState(const LayeredCanvas& canvas) {
    const auto& layers = canvas.immediateLayers();
    const auto layer =
        layers.size() == 1 ? std::dynamic_pointer_cast<RasterLayer>(layers[0]) : nullptr;
    int k = -1;
    if (!layer || std::sscanf(layer->name().c_str(), "State %d", &k) != 1) {
        return ::testing::AssertionFailure() << "not a canvas the program made";
    }
    for (const auto& patch : layer->patches()) {
        const MTLRegion region = patch->region();
        const auto pixels = testing::texturePixels(patch->texture());
        for (int64_t r = 0; r < region.size.height; ++r) {
            for (int64_t x = 0; x < region.size.width; ++x) {
                const auto p = testing::texturePixel(pixels, region.size.width, x, r);
                const int64_t cx = region.origin.x + x, cy = region.origin.y + r;
                if (p != testing::RGBA{sample(cx, cy, k, 0), sample(cx, cy, k, 1),
                                       sample(cx, cy, k, 2), 255}) {
                    return ::testing::AssertionFailure()
                           << "state " << k << " differs at " << cx << ", " << cy;
                }
            }
        }
    }
    return ::testing::AssertionSuccess() << "state " << k;
}

// This test program again, running only the child below.
pid_t startChild(const fs::path& root) {
    std::vector<std::string> strings;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        strings.emplace_back(*entry);
    }
    strings.push_back(std::string(rootVariable) + "=" + root.string());
    std::vector<char*> envp;
    for (auto& s : strings) {
        envp.push_back(s.data());
    }
    envp.push_back(nullptr);
    std::string program = QCoreApplication::applicationFilePath().toStdString();
    std::string filter = "--gtest_filter=AutosaveKillChild.*";
    char* argv[] = {program.data(), filter.data(), nullptr};
    pid_t child = -1;
    return ::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, envp.data()) == 0 ? child
                                                                                            : -1;
}

} // namespace

// Run by the test below in a process of its own, which it kills: an untitled
// document changed and autosaved back to back, for ever.
TEST(AutosaveKillChild, AutosavesAnUntitledDocumentUntilKilled) {
    const char* root = std::getenv(rootVariable);
    if (root == nullptr) {
        GTEST_SKIP() << "run by AutosaveKill";
    }
    AutosaveFolder::setShared(std::make_shared<AutosaveFolder>(root));
    const auto controller = std::make_shared<DocumentController>();
    const auto document =
        std::dynamic_pointer_cast<Document>(controller->openUntitledDocumentAndDisplay(false));
    // Made once, so that the program spends its time autosaving.
    const std::shared_ptr<NSBitmapImageRep> pictures[] = {picture(0), picture(1), picture(2)};
    const auto flattened = std::make_shared<Flattened>();
    flattened->current = pictures[0];
    const auto layer = RasterLayer::make("State 0", *flattened->current);
    document->setContent(LayeredCanvas::make({side, side, 1}, layer));
    document->setBitmapProvider(flattened);
    for (int k = 1;; ++k) {
        flattened->current = pictures[k % 3];
        layer->paste(*flattened->current, {0, 0, 0});
        layer->setName("State " + std::to_string(k));
        document->updateChangeCount(NSDocumentChangeType::changeDone);
        ASSERT_NE(document->autosaveTimer(), nullptr);
        document->autosaveTimer()->fire();
        document->waitForSaves();
        MainQueue::runUntilIdle();
        if (k == 1) {
            test::writeFile(fs::path(root).parent_path() / "written", {1});
        }
    }
}

// Each kill falls at a random moment of the back-to-back autosaves, after the
// first is in place. While the program runs, no launch takes its autosave;
// after the kill, exactly one is offered and it reads as a whole state. Set
// VELMORA_AUTOSAVE_KILLS for more kills than the few run here.
TEST(AutosaveKill, AKillAtAnyMomentOfAnAutosaveLeavesAWholeDocumentToRestore) {
    const char* asked = std::getenv("VELMORA_AUTOSAVE_KILLS");
    const int kills = asked != nullptr ? std::atoi(asked) : 4;
    const unsigned seed = std::random_device()();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    QTemporaryDir temporary;
    const fs::path root = fs::path(temporary.path().toStdString()) / "Autosaves";
    const fs::path written = root.parent_path() / "written";
    int duringWrite = 0;
    for (int i = 0; i < kills; ++i) {
        fs::remove(written);
        const pid_t child = startChild(root);
        ASSERT_GT(child, 0);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!fs::exists(written) && ::waitpid(child, &status, WNOHANG) == 0 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const bool running = fs::exists(written) && ::waitpid(child, &status, WNOHANG) == 0;
        if (running) {
            EXPECT_TRUE(AutosaveFolder(root).takeOverLeftAutosaves().empty())
                << "the autosave of a running program is never taken";
            std::this_thread::sleep_for(
                std::chrono::milliseconds(std::uniform_int_distribution(0, 400)(random)));
        }
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(running) << "the child never autosaved";

        AutosaveFolder next(root);
        const auto left = next.takeOverLeftAutosaves();
        ASSERT_EQ(left.size(), 1u) << "kill " << i;
        EXPECT_EQ(left[0].name, "Untitled");
        EXPECT_TRUE(
            isWholeState(*NativeDocument::readCanvas(test::readFile(left[0].url.filePath()))))
            << "kill " << i;
        // A temporary beside it: the kill fell inside a write.
        for (const auto& entry : fs::directory_iterator(left[0].url.filePath().parent_path())) {
            duringWrite += entry.path().filename().string().starts_with('.') ? 1 : 0;
        }
        next.removeAutosave(left[0].url);
    }
    std::cout << duringWrite << " of " << kills << " kills fell inside a write\n";
}

} // namespace velmora
