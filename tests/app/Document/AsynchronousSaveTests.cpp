// Saves of a document in its window are written on the save's thread: the
// user goes on meanwhile, and a close, a quit or a failure waits for the end.
#include "Canvas/CanvasArchive.hpp"
#include "Canvas/RasterLayer.hpp"
#include "Document/Document.hpp"
#include "Drawing/DrawingController.hpp"
#include "app/Document/OpenSketch.hpp"
#include "core/Canvas/PixelTestSupport.hpp"
#include "foundation/MainQueue.hpp"
#include "graphics/ImageCodecs.hpp"

#include <QApplication>
#include <QWindow>
#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <qpa/qwindowsysteminterface.h>
#include <sys/resource.h>

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::OpenSketch;

} // namespace

// Closed from the title bar, or the program quit, while File > Save writes:
// the save's progress comes, then the file holds every edit and the window goes.
TEST(AsynchronousSave, AWindowClosedOrAQuitDuringASaveWaitsForItAndKeepsEveryEdit) {
    for (const bool quitting : {false, true}) {
        SCOPED_TRACE(quitting ? "quit" : "closed");
        OpenSketch sketch;
        sketch.addLayer("Added");
        sketch.document->performAction("saveDocument:", nullptr); // File > Save
        ASSERT_TRUE(sketch.document->isSaving());
        if (quitting) {
            sketch.addLayer("Meanwhile"); // written by the quit's own save
        }
        auto watch = sketch.progressWatch();
        if (quitting) {
            // What the quit asks of the documents (the whole quit would also
            // stop services other tests of this process use).
            EXPECT_TRUE(sketch.controller->closeAllDocumentsForTermination());
        } else {
            QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(
                sketch.window());
        }
        const std::vector<std::string> shown(quitting ? 2 : 1, "Saving \"Sketch\"…, open");
        EXPECT_EQ(watch.shown, shown);
        EXPECT_TRUE(sketch.document->isClosed());
        std::vector<std::string> layers{"Ink", "Added"};
        if (quitting) {
            layers.push_back("Meanwhile");
        }
        EXPECT_EQ(sketch.savedLayerNames(), layers);
        EXPECT_TRUE(sketch.alerts.empty());
    }
}

// A stroke on a new layer, File > Save, then while the file is written a
// second stroke and another layer: reopened, the file holds every pixel as
// the save began and the untouched layer's stored bytes as they were; the
// document stays edited, and the next save holds the rest.
TEST(AsynchronousSave, EditsWhileASaveWritesStayOutOfItsFileAndItsPixelsAreExact) {
    OpenSketch sketch;
    const auto canvas = sketch.document->layeredCanvas();
    sketch.addLayer("Added");
    const auto added = std::static_pointer_cast<RasterLayer>(canvas->immediateLayers()[1]);
    const auto drawing =
        std::dynamic_pointer_cast<DrawingController>(sketch.document->bitmapProvider());
    ASSERT_NE(drawing, nullptr);
    const auto stroke = [&](int64_t x, int64_t y) { // as a finished stroke leaves the layer
        added->paste(*test::asymmetricPicture(6, 4), {x, y, 0});
        drawing->renderedCanvas()->needsUpdate({{x, y, 0}, {6, 4, 1}});
        sketch.document->updateChangeCount(NSDocumentChangeType::changeDone);
    };
    stroke(3, 2);
    const auto patchesOf = [](const LayeredCanvas& of, std::size_t layer) {
        return std::static_pointer_cast<RasterLayer>(of.immediateLayers()[layer])->patches();
    };
    const auto pixelsOf = [&](const LayeredCanvas& of) {
        std::vector<std::vector<uint8_t>> pixels;
        for (const std::size_t layer : {0, 1}) {
            for (const auto& patch : patchesOf(of, layer)) {
                pixels.push_back(testing::texturePixels(patch->texture()));
                // A file keeps no colour where nothing is painted.
                for (std::size_t i = 0; i < pixels.back().size(); i += 4) {
                    if (pixels.back()[i + 3] == 0) {
                        std::fill_n(pixels.back().begin() + std::ptrdiff_t(i), 3, 0);
                    }
                }
            }
        }
        return pixels;
    };
    const auto before = CanvasArchive::readCanvas(test::readFile(sketch.path));
    sketch.document->performAction("saveDocument:", nullptr); // File > Save
    const auto atSave = pixelsOf(*canvas);
    const auto flatAtSave = sketch.document->bitmapProvider()->bitmap();
    stroke(9, 6);
    // Composited into the canvas the save takes its flattened picture from.
    const auto flatAfter = sketch.document->bitmapProvider()->bitmap();
    sketch.addLayer("Meanwhile");
    sketch.document->gate->open();
    sketch.document->waitForSaves();
    MainQueue::runUntilIdle();

    const auto saved = CanvasArchive::readCanvas(test::readFile(sketch.path));
    EXPECT_EQ(sketch.savedLayerNames(), (std::vector<std::string>{"Ink", "Added"}));
    EXPECT_EQ(pixelsOf(*saved), atSave);
    ASSERT_EQ(patchesOf(*saved, 0).size(), 1u);
    EXPECT_EQ(patchesOf(*saved, 0)[0]->cachedTiffData, patchesOf(*before, 0)[0]->cachedTiffData);
    // The full-size preview, flattened on the save's thread, is the canvas as the save began.
    ImageEncodingProperties best;
    best.compressionFactor = 1.0;
    const auto expected = NSBitmapImageRep::imageRepWithData(
        ImageCodecs::encode(*flatAtSave, NSBitmapImageFileType::jpeg, best));
    const auto preview = CanvasArchive::readPreviews(test::readFile(sketch.path))->bestPreview();
    ASSERT_TRUE(expected && preview && preview->pixelSize() == expected->pixelSize());
    ASSERT_FALSE(std::equal(flatAfter->bitmapData(),
                            flatAfter->bitmapData() + flatAfter->bytesPerRow() * 12,
                            flatAtSave->bitmapData()));
    for (int64_t y = 0; y < preview->pixelsHigh(); ++y) {
        EXPECT_TRUE(std::equal(preview->row(y), preview->row(y) + 4 * preview->pixelsWide(),
                               expected->row(y)))
            << "row " << y;
    }
    EXPECT_TRUE(sketch.document->isDocumentEdited());
    EXPECT_TRUE(sketch.alerts.empty());

    sketch.document->gate->open();
    sketch.document->performAction("saveDocument:", nullptr);
    sketch.document->waitForSaves();
    EXPECT_EQ(sketch.savedLayerNames(), (std::vector<std::string>{"Ink", "Added", "Meanwhile"}));
    EXPECT_EQ(pixelsOf(*CanvasArchive::readCanvas(test::readFile(sketch.path))), pixelsOf(*canvas));
}

// On a wide layer a save encodes only the strips a stroke changed, on the
// save's thread from rows taken as File > Save began: a stroke made meanwhile,
// in other strips or the same, stays out of the file, and the next save,
// starting from the strips just made, holds it.
TEST(AsynchronousSave, AStrokeWhileChangedStripsAreEncodedIsHeldByTheNextSave) {
    OpenSketch sketch(512, 48);
    const auto canvas = sketch.document->layeredCanvas();
    const auto ink = std::static_pointer_cast<RasterLayer>(canvas->immediateLayers()[0]);
    const auto stroke = [&](int64_t y) {
        ink->paste(*test::asymmetricPicture(6, 4), {100, y, 0});
        sketch.document->updateChangeCount(NSDocumentChangeType::changeDone);
    };
    const auto pixelsOf = [](const LayeredCanvas& of) {
        const auto layer = std::static_pointer_cast<RasterLayer>(of.immediateLayers()[0]);
        auto pixels = testing::texturePixels(layer->patches().at(0)->texture());
        for (std::size_t i = 0; i < pixels.size(); i += 4) { // no colour kept where clear
            if (pixels[i + 3] == 0) {
                std::fill_n(pixels.begin() + std::ptrdiff_t(i), 3, 0);
            }
        }
        return pixels;
    };
    const auto saved = [&] {
        return pixelsOf(*CanvasArchive::readCanvas(test::readFile(sketch.path)));
    };
    for (const auto& [before, during] : {std::pair<int64_t, int64_t>{8, 30}, {20, 21}}) {
        stroke(before);
        sketch.document->performAction("saveDocument:", nullptr); // File > Save
        const auto atSave = pixelsOf(*canvas);
        stroke(during);
        sketch.document->gate->open();
        sketch.document->waitForSaves();
        MainQueue::runUntilIdle();
        EXPECT_EQ(saved(), atSave);
        EXPECT_TRUE(sketch.document->isDocumentEdited());

        sketch.document->gate->open();
        sketch.document->performAction("saveDocument:", nullptr);
        sketch.document->waitForSaves();
        MainQueue::runUntilIdle();
        EXPECT_EQ(saved(), pixelsOf(*canvas));
    }
    EXPECT_TRUE(sketch.alerts.empty());
}

// The disk fills while the save's thread writes: one alert once that is known,
// the old file as it was, the document still edited, no temporary left.
TEST(AsynchronousSave, AWriteFailingOnAFullDiskShowsOneAlertAndKeepsTheOldFile) {
    OpenSketch sketch;
    const auto before = test::readFile(sketch.path);
    sketch.addLayer("Added");
    sketch.document->performAction("saveDocument:", nullptr); // File > Save
    EXPECT_TRUE(sketch.alerts.empty());

    const auto ignored = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    rlimit full = limit;
    full.rlim_cur = before.size() / 2;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
    sketch.document->gate->open();
    const bool ended = MainQueue::runUntil([&] { return !sketch.document->isSaving(); }, 60s);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, ignored);

    ASSERT_TRUE(ended);
    MainQueue::runUntilIdle();
    const std::vector<std::string> alert{
        "The document \"Sketch\" could not be saved as \"Sketch.velmora\"."};
    EXPECT_EQ(sketch.alerts, alert);
    EXPECT_EQ(test::readFile(sketch.path), before);
    EXPECT_TRUE(sketch.document->isDocumentEdited());
    EXPECT_EQ(
        std::distance(fs::directory_iterator(sketch.path.parent_path()), fs::directory_iterator()),
        1);
}

} // namespace velmora
