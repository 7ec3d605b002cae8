/*
 * Tests for dropping images onto a layered canvas: dropped image files and raw PNG data become new
 * raster layers, bad images are reported one by one, and temporary copies of dropped data are
 * cleaned up. The fixture points the cache directory at a temporary folder, so the handler's drops
 * folder sits under it, and it starts every test with the brush tool. It also builds drags from
 * file URLs or PNG bytes and collects each reported error's message. Drops answer at once, and the
 * layers appear only after the main queue runs.
 */
#include "Brushes/DrawingSettings.hpp"
#include "Document/ImageDropHandler.hpp"
#include "app/Document/DocumentTestSupport.hpp"
#include "app/Drawing/DrawingTestSupport.hpp"
#include "foundation/ErrorDescription.hpp"
#include "foundation/MainQueue.hpp"

#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace velmora {
namespace {

namespace fs = std::filesystem;
using Tool = DrawingSettings::Tool;

// Each test gets a fresh temporary root, a 16×16 canvas that starts with one "Background" layer,
// and an empty error list.
class ImageDropHandlerTest : public ::testing::Test {
protected:
    // The cache variable is set before any handler exists, so the drops folder resolves to
    // root/cache/velmora/Drops, the path that drops() rebuilds.
    void SetUp() override {
        ASSERT_TRUE(temporary.isValid());
        root = temporary.path().toStdString();
        ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
        // Starting with the brush lets the tests see whether a successful drop switches the
        // persistent tool to move.
        DrawingSettings::shared().setPersistentTool(Tool::brush);
    }
    // Unsetting the variable keeps this test's cache path from leaking into later tests in the
    // same process.
    void TearDown() override { ::unsetenv("XDG_CACHE_HOME"); }

    // The error callback records the user-facing message text when the error is a DescribedError
    // and falls back to what() otherwise, so tests can compare exact messages.
    std::shared_ptr<ImageDropHandler> makeHandler() {
        return std::make_shared<ImageDropHandler>(canvas, [this](const std::exception& error) {
            const auto* described = dynamic_cast<const DescribedError*>(&error);
            errors.push_back(described ? described->errorDescription().messageText
                                       : std::string(error.what()));
        });
    }
    // Writes the given bytes to a file under the temporary root, creating any missing parent
    // folders, and returns its file URL.
    URL file(const std::string& name, const std::vector<uint8_t>& bytes) {
        const fs::path path = root / name;
        fs::create_directories(path.parent_path());
        test::writeFile(path, bytes);
        return URL::fileURL(path, false);
    }
    // The drag's data is read while the drop is handled, as in a drop event.
    NSDraggingInfo dragOf(const std::vector<URL>& urls) {
        // Each QMimeData is kept in the fixture so the pasteboard built from it stays valid for
        // the whole test.
        QMimeData& data = *mimeData.emplace_back(std::make_unique<QMimeData>());
        QList<QUrl> list;
        for (const auto& url : urls) {
            list << QUrl::fromLocalFile(QString::fromStdString(url.path()));
        }
        data.setUrls(list);
        // Both drag builders offer a copy operation with an empty second field.
        return {NSPasteboard::fromMimeData(data), {}, NSDragOperation::copy};
    }
    // Builds a drag that carries PNG bytes under the "image/png" type and no file URL, which makes
    // the handler write the data to a file itself.
    NSDraggingInfo dragOfData(const std::vector<uint8_t>& png) {
        QMimeData& data = *mimeData.emplace_back(std::make_unique<QMimeData>());
        data.setData("image/png",
                     QByteArray(reinterpret_cast<const char*>(png.data()), qsizetype(png.size())));
        return {NSPasteboard::fromMimeData(data), {}, NSDragOperation::copy};
    }
    std::vector<std::string> layerNames() const {
        std::vector<std::string> names;
        for (const auto& layer : canvas->immediateLayers()) {
            names.push_back(layer->name());
        }
        return names;
    }
    fs::path drops() const { return root / "cache" / "velmora" / "Drops"; }

    // Owns every QMimeData that the drag builders create, and drops them with the fixture.
    std::vector<std::unique_ptr<QMimeData>> mimeData;
    QTemporaryDir temporary;
    fs::path root;
    std::shared_ptr<LayeredCanvas> canvas = LayeredCanvas::make(MTLSize{16, 16, 1});
    std::vector<std::string> errors;
};

// Of four files, the text file is skipped without an error and the other three become layers in
// order.
TEST_F(ImageDropHandlerTest, FilesBecomeLayersAboveTheActiveOneInALaterTurn) {
    const auto png = test::pngOf(*test::asymmetricPicture(5, 3));
    const std::vector<URL> urls{file("a.png", png), file("notes.txt", {'h', 'i'}),
                                file("b.v2.gif", test::tinyGif()), file("c.bmp", test::tinyBmp())};
    const auto handler = makeHandler();
    // The drop is accepted at once because at least one URL is an image.
    EXPECT_TRUE(handler->performDrop(dragOf(urls), std::nullopt, {8, 8}));
    EXPECT_EQ(layerNames(), (std::vector<std::string>{"Background"})) << "answered at once";
    MainQueue::runUntilIdle();
    // Each layer is named after its file without the last extension, so "b.v2.gif" gives "b.v2".
    // Each new layer goes above the previous one, so the order of the drop is kept.
    EXPECT_EQ(layerNames(), (std::vector<std::string>{"Background", "a", "b.v2", "c"}));
    // The last layer added is left active.
    EXPECT_EQ(canvas->activeLayer()->name(), "c");
    // A drop that added layers switches the persistent tool from brush to move.
    EXPECT_EQ(DrawingSettings::shared().persistentTool(), Tool::move);
    EXPECT_TRUE(errors.empty());
    for (const auto& url : urls) {
        EXPECT_TRUE(fs::exists(url.filePath())) << "the user's files stay";
    }
    // A drop with no image file is refused, and the handler returns false.
    EXPECT_FALSE(handler->performDrop(dragOf({file("d.txt", {'x'})}), std::nullopt, {0, 0}));
}

// Images loaded in one turn become separate undo steps rather than one group.
TEST_F(ImageDropHandlerTest, ImagesLoadedInOneTurnAreUndoneOneAtATime) {
    testing::DrawingRig rig;
    UndoManager& undo = *rig.document->undoManager;
    // The third argument gives the handler the rig document's undo manager, which is where it
    // registers its layer insertions.
    const auto handler = std::make_shared<ImageDropHandler>(
        rig.canvas, [](const std::exception&) {},
        [&]() -> std::shared_ptr<RegistrationUndoManager> { return rig.document->undoManager; });
    const auto png = test::pngOf(*test::asymmetricPicture(5, 3));
    ASSERT_TRUE(handler->performDrop(dragOf({file("a.png", png), file("b.png", png)}), std::nullopt,
                                     {8, 8}));
    MainQueue::runUntilIdle();
    // Ending the turn closes any open undo group before the layers are counted and undone.
    testing::endTurn();
    ASSERT_EQ(rig.canvas->immediateLayers().size(), 3u);
    // The first undo removes only "b", the layer added last, and leaves "a" on top.
    undo.undo();
    ASSERT_EQ(rig.canvas->immediateLayers().size(), 2u);
    EXPECT_EQ(rig.canvas->immediateLayers().back()->name(), "a");
    undo.undo();
    EXPECT_EQ(rig.canvas->immediateLayers().size(), 1u);
    // Nothing else was registered, so two undos empty the stack.
    EXPECT_FALSE(undo.canUndo());
}

// Each rejected file gets its own error message, in drop order, and no layer is added.
TEST_F(ImageDropHandlerTest, RejectedImagesAreReportedEachAndAddNothing) {
    const std::vector<URL> urls{file("wide.png", test::blankPng(9000, 100)),
                                file("deep.png", test::blankPng(2, 2, 16)),
                                file("broken.png", {0x89, 'P', 'N', 'G', 1, 2, 3})};
    const auto handler = makeHandler();
    // The drop is still accepted, because the files are rejected only when they are loaded on a
    // later turn.
    EXPECT_TRUE(handler->performDrop(dragOf(urls), std::nullopt, {0, 0}));
    MainQueue::runUntilIdle();
    // wide.png fails the size check, deep.png fails the pixel-format check and broken.png fails to
    // decode.
    EXPECT_EQ(errors,
              (std::vector<std::string>{"Unsupported image size.", "Unsupported pixel format.",
                                        "This document format is not supported."}));
    EXPECT_EQ(layerNames(), (std::vector<std::string>{"Background"}));
    // The tool stays the brush because nothing was added.
    EXPECT_EQ(DrawingSettings::shared().persistentTool(), Tool::brush);
}

// Raw image data is saved to a file in a new folder under the drops folder, loaded from there, and
// then removed together with its folder.
TEST_F(ImageDropHandlerTest, ImageDataIsWrittenIntoItsOwnFolderAndRemovedAfterLoading) {
    const auto handler = makeHandler();
    EXPECT_TRUE(handler->performDrop(dragOfData(test::pngOf(*test::asymmetricPicture(4, 4))),
                                     std::nullopt, {2, 2}));
    // Writing the data and loading it take more than one turn, so the test polls until the second
    // layer appears.
    ASSERT_TRUE(
        MainQueue::runUntil([&] { return layerNames().size() == 2; }, std::chrono::seconds(10)));
    EXPECT_EQ(layerNames().back(), "Dropped Image");
    struct stat info {};
    ASSERT_EQ(::stat(drops().c_str(), &info), 0);
    // The drops folder is created with owner-only permissions.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    MainQueue::runUntilIdle();
    EXPECT_TRUE(fs::is_empty(drops())) << "the file and its folder are gone";

    // A handler released before the data is written adds nothing and leaves nothing.
    auto released = makeHandler();
    EXPECT_TRUE(released->performDrop(dragOfData(test::pngOf(*test::asymmetricPicture(4, 4))),
                                      std::nullopt, {2, 2}));
    // Releasing the handler before the queued work runs must still clean up the written file, and
    // must not add a layer to the canvas.
    released.reset();
    MainQueue::runUntil([&] { return fs::is_empty(drops()); }, std::chrono::seconds(10));
    EXPECT_TRUE(fs::is_empty(drops()));
    // The count is still the two layers from the first drop.
    EXPECT_EQ(layerNames().size(), 2u);
}

// loadImage deletes the file it loaded only when that file lies inside the drops folder.
TEST_F(ImageDropHandlerTest, OnlyFilesInsideTheDropsFolderAreDeleted) {
    fs::create_directories(drops());
    // This file sits inside the drops folder and fails to load, but it is still deleted, with one
    // error.
    const auto inside = file("cache/velmora/Drops/x/in.png", test::blankPng(2, 2, 16));
    // "Drops2" starts with the same characters as "Drops" but is a different folder, so the check
    // must compare whole path components, and this file is kept.
    const auto beside = file("cache/velmora/Drops2/x.png", test::pngOf(*test::asymmetricPicture()));
    const auto handler = makeHandler();
    // loadImage runs synchronously here, so the checks can follow straight after it without
    // running the queue.
    handler->loadImage(inside, std::nullopt, {0, 0});
    handler->loadImage(beside, std::nullopt, {0, 0});
    EXPECT_FALSE(fs::exists(inside.filePath())) << "deleted after a rejection too";
    EXPECT_TRUE(fs::exists(beside.filePath()));
    EXPECT_EQ(errors.size(), 1u);
    // ".." segments are resolved before the check, so "Drops/a/../b.png" counts as inside.
    EXPECT_TRUE(ImageDropHandler::isInsideDropsDirectory(drops() / "a" / ".." / "b.png"));
    // Resolving ".." here leaves the drops folder, so the path is outside.
    EXPECT_FALSE(ImageDropHandler::isInsideDropsDirectory(drops() / ".." / "b.png"));
    // The drops folder itself is not inside itself, so a delete can never target the whole folder.
    EXPECT_FALSE(ImageDropHandler::isInsideDropsDirectory(drops()));
}

// A 5×3 layer's origin is the drop point minus the integer halves 2 and 1. The expected origins
// fit a point cut toward zero before the halves are taken away: (10.7, 5.2) gives 10−2, 5−1 = (8,
// 4), and (−0.9, 0.9) gives 0−2, 0−1 = (−2, −1).
TEST_F(ImageDropHandlerTest, LayersAreCentredWithIntegerHalvesAndPlacedByPath) {
    const auto bitmap = test::asymmetricPicture(5, 3);
    struct Case {
        CGPoint point;
        std::optional<IndexPath> path;
        bool clearActive;
        MTLOrigin origin;
        IndexPath expectedPath;
    };
    // Paths: with Background active at {0}, the first layer goes to {1} and the next to {2} above
    // it. An explicit path {0} puts the layer at the bottom. With no active layer, the layer goes
    // on top at {4}, after the four layers already present.
    const std::vector<Case> cases{
        {{10.7, 5.2}, std::nullopt, false, {8, 4, 0}, {1}},
        {{-0.9, 0.9}, std::nullopt, false, {-2, -1, 0}, {2}},
        {{3, 3}, IndexPath{0}, false, {1, 2, 0}, {0}},
        {{0, 0}, std::nullopt, true, {-2, -1, 0}, {4}},
    };
    const auto handler = makeHandler();
    for (const auto& c : cases) {
        if (c.clearActive) {
            canvas->setActiveLayer(nullptr);
        }
        // addLayer makes the new layer the active one, which the checks below read back.
        handler->addLayer(*bitmap, "new", c.path, c.point);
        const auto layer = canvas->activeLayer();
        ASSERT_TRUE(layer);
        EXPECT_EQ(canvas->path(*layer), c.expectedPath);
        EXPECT_EQ(layer->boundingRect(), (MTLRegion{c.origin, {5, 3, 1}}));
    }
}

} // namespace
} // namespace velmora
