/*
 * Tests the welcome window's recent-documents list and its thumbnails. RecentTableCellView shows a
 * file's name and folder, plus a thumbnail requested from the shared ThumbnailGenerator. The
 * generator works in order on its own queue and hands results to main-queue callbacks.
 * RecentDocumentThumbnail::make uses a stored preview for native documents and scales flat images
 * down to fit. WelcomeViewController mirrors the DocumentController's recent list in a table and
 * opens a row by the file it shows. The helpers write solid-colour PNGs into a temporary folder
 * for each test.
 */
#include "Canvas/CanvasArchive.hpp"
#include "Document/DocumentController.hpp"
#include "Document/Thumbnails/RecentDocumentThumbnail.hpp"
#include "Document/Thumbnails/ThumbnailGenerator.hpp"
#include "Extensions/AppKitExtensions.hpp"
#include "Welcome/RecentTableCellView.hpp"
#include "Welcome/WelcomeViewController.hpp"
#include "Welcome/WelcomeWindowController.hpp"
#include "app/Document/DocumentTestSupport.hpp"
#include "coding/KeyedArchiver.hpp"
#include "desktop/dialogs/NSAlert.hpp"
#include "desktop/windows/NSStoryboard.hpp"
#include "desktop/windows/NSWindow.hpp"
#include "foundation/MainQueue.hpp"
#include "graphics/ColorManagement.hpp"

#include <QKeyEvent>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <latch>

namespace velmora {
namespace {

using namespace std::chrono_literals;

// Fills an RGBA8 bitmap in the working colour space, always with alpha 255. Each pixel is taken as
// 4 bytes after row(y).
NSBitmapImageRepRef solid(int64_t width, int64_t height, QRgb colour) {
    auto rep = NSBitmapImageRep::makeRGBA8(width, height, ColorManagement::workingNSColorSpace());
    for (int64_t y = 0; y < height; ++y) {
        for (int64_t x = 0; x < width; ++x) {
            uint8_t* p = rep->row(y) + x * 4;
            p[0] = uint8_t(qRed(colour)), p[1] = uint8_t(qGreen(colour));
            p[2] = uint8_t(qBlue(colour)), p[3] = 255;
        }
    }
    return rep;
}

// Everything the generator was asked before has landed (it works in order).
void waitForThumbnails() {
    bool done = false;
    // The request for a path that does not exist still calls back. Because the queue runs in
    // order, that callback means every earlier request has finished.
    ThumbnailGenerator::shared().generate("/nonexistent", QSize(1, 1),
                                          [&](const QImage&) { done = true; });
    // runUntil processes the main queue for up to 10 s. A failed ASSERT here only returns from
    // this helper.
    ASSERT_TRUE(MainQueue::runUntil([&] { return done; }, 10s));
}

class WelcomeTest : public ::testing::Test {
protected:
    std::filesystem::path file(const std::string& name) const {
        // Every path lies inside the fixture's QTemporaryDir, which removes the folder when the
        // fixture is destroyed.
        return std::filesystem::path(folder.path().toStdString()) / name;
    }
    std::filesystem::path png(const std::string& name, int width, int height,
                              QRgb colour = qRgb(200, 40, 40)) const {
        const auto path = file(name);
        test::writeFile(path, test::pngOf(*solid(width, height, colour)));
        return path;
    }
    QTemporaryDir folder;
};

// Only a final .velmora extension is dropped, in any letter case, while other extensions stay. The
// home folder becomes "~" only when the path continues with a slash, so a sibling folder such as
// homex keeps its full path.
TEST(RecentTableCellView, NamesAndFoldersAsListed) {
    const std::string home = homeFolderPath();
    const struct {
        std::string path, name, folder;
    } cases[] = {
        {"/art/Sketch.velmora", "Sketch", "/art"},
        {"/art/photo.PNG", "photo.PNG", "/art"},
        {"/art/Study.VELMORA", "Study", "/art"},
        {"/art/notes.velmora.png", "notes.velmora.png", "/art"},
        {home + "/Pictures/Sketch.velmora", "Sketch", "~/Pictures"},
        {home + "x/Sketch.velmora", "Sketch", home + "x"},
    };
    RecentTableCellView cell;
    for (const auto& c : cases) {
        cell.setURL(URL::fileURL(c.path, false));
        EXPECT_EQ(cell.nameLabel()->text().toStdString(), c.name) << c.path;
        EXPECT_EQ(cell.pathLabel()->text().toStdString(), c.folder) << c.path;
        EXPECT_FALSE(cell.showInFinderButton()->isHidden());
    }
    // With no URL, both labels are empty and the button is hidden.
    cell.setURL(std::nullopt);
    EXPECT_TRUE(cell.nameLabel()->text().isEmpty());
    EXPECT_TRUE(cell.pathLabel()->text().isEmpty());
    EXPECT_TRUE(cell.showInFinderButton()->isHidden());
    // The wait lets the thumbnail requests this cell made finish within this test.
    waitForThumbnails();
}

// A native document holding only its previews: a distinct colour per size.
std::vector<uint8_t> documentWithPreviews() {
    // Each preview has its own colour, so the colour at the centre of the result shows which
    // preview was picked.
    CanvasPreviews previews;
    previews.previews[CGSize{48, 32}] = solid(48, 32, qRgb(220, 30, 40));
    previews.previews[CGSize{24, 16}] = solid(24, 16, qRgb(30, 200, 60));
    previews.previews[CGSize{12, 8}] = solid(12, 8, qRgb(30, 50, 210));
    KeyedArchiver archiver;
    // Only the previews are archived, under previewsKey, with no canvas data.
    archiver.encodeEncodable(previews, CanvasArchive::previewsKey);
    return archiver.encodedData();
}

TEST_F(WelcomeTest, NativeThumbnailIsThePreviewsBestChoice) {
    const auto data = documentWithPreviews();
    const auto path = file("Painting.velmora");
    test::writeFile(path, data);
    // The targets cover these cases: one larger than every preview, one exact match, two sizes
    // between previews, the smallest preview, and one (10×10) that no preview fits.
    const QSize targets[] = {{100, 100}, {48, 32}, {30, 30}, {24, 24}, {12, 8}, {10, 10}};
    for (const QSize target : targets) {
        const CGSize size{CGFloat(target.width()), CGFloat(target.height())};
        // The previews are read again each round, because erase_if below changes the copy.
        auto stored = CanvasArchive::readPreviews(data);
        // When none fits, the smallest is scaled down, never the full-size one.
        if (std::ranges::none_of(stored->previews, [&](const auto& p) {
                return p.first.width <= size.width && p.first.height <= size.height;
            })) {
            std::erase_if(stored->previews, [](const auto& p) { return p.first.width != 12; });
        }
        // The expected image is whatever bestPreview picks, after the list is narrowed to the
        // 12-wide preview when none fits.
        const auto expected = stored->bestPreview(size);
        const QImage image = RecentDocumentThumbnail::make(path, target);
        ASSERT_FALSE(image.isNull()) << target.width();
        EXPECT_EQ(image.size(), QSize(int(expected->pixelsWide()), int(expected->pixelsHigh())))
            << target.width() << "x" << target.height();
        const QColor centre = image.pixelColor(image.width() / 2, image.height() / 2);
        const uint8_t* reference =
            test::pixelAt(*expected, expected->pixelsWide() / 2, expected->pixelsHigh() / 2);
        // A tolerance of 12 per channel allows for colour conversion and scaling.
        EXPECT_NEAR(centre.red(), reference[0], 12) << target.width();
        EXPECT_NEAR(centre.green(), reference[1], 12) << target.width();
        EXPECT_NEAR(centre.blue(), reference[2], 12) << target.width();
    }
}

// At exit the thumbnails still queued are never made: the codecs' tables and Qt
// may be gone by then.
TEST_F(WelcomeTest, StoppedGeneratorMakesNoMoreThumbnails) {
    // The threadsafe style runs the death test in a fresh process, which matters because the
    // generator has a thread of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto picture = png("queued.png", 300, 200);
    EXPECT_EXIT(
        {
            auto& generator = ThumbnailGenerator::shared();
            // Held until the stop, so that every one asked for is still queued
            // then, however late this thread gets there.
            std::latch held(1);
            generator.queue().async([&] { held.wait(); });
            std::atomic<int> landed = 0;
            for (int i = 0; i < 20; ++i) {
                generator.generate(picture, QSize(64, 64), [&](const QImage&) { ++landed; });
            }
            generator.stop();
            held.count_down();
            const bool refused = !generator.make(picture, QSize(64, 64));
            generator.queue().sync([] {});
            MainQueue::runUntilIdle();
            std::exit(refused && landed == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(WelcomeTest, FlatThumbnailsFitWithoutEnlargingAndOthersHaveNone) {
    auto damaged = documentWithPreviews();
    // Cutting the archive to half its length leaves a file that cannot be read.
    damaged.resize(damaged.size() / 2);
    test::writeFile(file("Damaged.velmora"), damaged);
    test::writeFile(file("notes.txt"), {'h', 'i'});
    test::writeFile(file("deep.png"), test::blankPng(8, 8, 16));
    test::writeFile(file("Fake.png"), {'n', 'o'});
    const struct {
        std::filesystem::path path;
        QSize expected; // 0 x 0: no thumbnail
    } cases[] = {
        {png("wide.png", 60, 30), {40, 20}}, {png("tall.PNG", 10, 50), {8, 40}},
        {png("small.png", 3, 2), {3, 2}},    {file("Damaged.velmora"), {0, 0}},
        {file("notes.txt"), {0, 0}},         {file("deep.png"), {0, 0}},
        {file("Fake.png"), {0, 0}},          {file("missing.png"), {0, 0}},
    };
    for (const auto& c : cases) {
        const QImage image = RecentDocumentThumbnail::make(c.path, QSize(40, 40));
        EXPECT_EQ(image.size(), c.expected) << c.path;
    }
}

TEST_F(WelcomeTest, LateThumbnailLandsOnlyOnTheCellStillShowingItsDocument) {
    const auto wide = URL::fileURL(png("wide.png", 96, 24), false);
    const auto tall = URL::fileURL(png("tall.png", 24, 96), false);
    RecentTableCellView cell;
    // The wide request is still pending when tall replaces it. The cell must end with tall's 24×96
    // image fitted to 12×48, counted in device pixels.
    cell.setURL(wide);
    cell.setURL(tall);
    waitForThumbnails();
    EXPECT_EQ(cell.iconView()->pixmap().size(), QSize(12, 48) * cell.devicePixelRatioF());

    cell.setURL(wide);
    // Clearing the URL after asking for wide must leave no pixmap, even though wide's thumbnail
    // still arrives.
    cell.setURL(std::nullopt);
    waitForThumbnails();
    EXPECT_TRUE(cell.iconView()->pixmap().isNull());

    auto* gone = new RecentTableCellView;
    gone->setURL(wide);
    // The cell is deleted while its request is still queued, and the callback that comes later
    // must not touch it.
    delete gone;
    waitForThumbnails();
}

class WelcomeViewTest : public WelcomeTest {
protected:
    // The recent list is cleared on both sides of each test, because the controller's list is kept
    // beyond a single fixture.
    void SetUp() override {
        controller = std::make_shared<DocumentController>();
        controller->clearRecentDocuments();
        welcome = std::make_shared<WelcomeViewController>();
    }
    void TearDown() override {
        controller->clearRecentDocuments();
        NSAlert::setTestResponder(nullptr);
        // Work still queued is drained, so it cannot reach the next test's objects.
        MainQueue::runUntilIdle();
    }
    void note(const std::filesystem::path& path) {
        controller->noteNewRecentDocumentURL(URL::fileURL(path, false));
    }
    RecentTableCellView* cell(int row) const {
        // Each row's cell view sits in column 0.
        return dynamic_cast<RecentTableCellView*>(welcome->tableView()->cellWidget(row, 0));
    }
    std::shared_ptr<DocumentController> controller;
    std::shared_ptr<WelcomeViewController> welcome;
};

TEST_F(WelcomeViewTest, TableFollowsTheListAndKeepsItsRowsWhileItIsUnchanged) {
    welcome->loadViewIfNeeded();
    EXPECT_EQ(welcome->tableView()->rowCount(), 0) << "an empty list";
    const auto first = png("first.png", 96, 24);
    note(first);
    note(file("Second.velmora"));
    MainQueue::runUntilIdle(); // the controller tells the view
    ASSERT_EQ(welcome->tableView()->rowCount(), 2);
    EXPECT_EQ(cell(0)->nameLabel()->text(), "Second") << "newest first";
    EXPECT_EQ(cell(1)->nameLabel()->text(), "first.png");
    waitForThumbnails();
    // A pointer to the row's widget is kept, to show later that the same widget survives. The
    // 96×24 picture fitted to 48×12 puts the thumbnail's longer side at 48.
    const RecentTableCellView* kept = cell(1);
    EXPECT_EQ(kept->iconView()->pixmap().size(), QSize(48, 12) * kept->devicePixelRatioF());

    // Saved again with another picture; the window comes to the front.
    png("first.png", 24, 96);
    // The list is unchanged, so the rows stay, yet the replaced file still gets a new thumbnail.
    welcome->documentControllerDidChangeRecentDocuments(*controller);
    waitForThumbnails();
    EXPECT_EQ(cell(1), kept) << "the table was not reloaded";
    EXPECT_EQ(kept->iconView()->pixmap().size(), QSize(12, 48) * kept->devicePixelRatioF());
}

TEST_F(WelcomeViewTest, OpeningUsesTheRowAsShownAndReturnNeedsASelection) {
    // Neither file exists, and the alert responder records each alert and answers with its first
    // button.
    note(file("Old.velmora"));
    note(file("Gone.velmora"));
    welcome->loadViewIfNeeded();
    ASSERT_EQ(welcome->numberOfRows(), 2);
    std::vector<std::string> alerts;
    NSAlert::setTestResponder([&](const NSAlert& alert) {
        alerts.push_back(alert.messageText + " " + alert.informativeText);
        return NSAlertFirstButtonReturn;
    });

    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // With no row selected, Return is passed on and opening does nothing.
    EXPECT_FALSE(welcome->keyDown(enter)) << "no row selected: handed on";
    welcome->openSelectedRecentItem();
    EXPECT_TRUE(alerts.empty());

    // The list changes behind the table's back; the row still means what it shows.
    controller->clearRecentDocuments();
    welcome->tableView()->selectRow(1);
    ASSERT_EQ(welcome->displayedURLs().size(), 0u) << "cleared lists reload at once";
    note(file("Old.velmora"));
    note(file("Gone.velmora"));
    // Only the list of Old and Gone is passed to the view. Newer is noted afterwards without
    // running the main queue, so row 1 still shows Old. Opening that missing file brings exactly
    // one alert and opens no document.
    welcome->documentControllerDidChangeRecentDocuments(*controller);
    note(file("Newer.velmora"));
    welcome->tableView()->selectRow(1);
    EXPECT_TRUE(welcome->keyDown(enter));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_NE(alerts[0].find("Old"), std::string::npos) << alerts[0];
    EXPECT_TRUE(controller->documents().empty());
}

// The generator is held busy while the window is activated ten times and the list changes from
// first and second to third. Once released, only third's thumbnail is made. Further activations
// with the file unchanged make nothing new. Putting a new file at third's path makes exactly one
// more thumbnail, 24×96 fitted to 12×48.
TEST_F(WelcomeViewTest, ThumbnailsAreMadeOncePerFileVersionAndStaleRequestsDropped) {
    auto& generator = ThumbnailGenerator::shared();
    const auto first = png("first.png", 96, 24), second = png("second.png", 24, 96);
    const auto third = png("third.png", 48, 48);
    note(first);
    note(second);
    // Busy with something else while the window comes and goes and the list
    // changes: what is no longer shown is never made.
    std::latch held(1);
    generator.queue().async([&] { held.wait(); });
    // Thumbnails are counted from this point on, since earlier tests used the same shared
    // generator.
    const std::uint64_t made = generator.thumbnailsMade();
    WelcomeWindowController::registerStoryboard();
    const auto welcomeController = NSStoryboard::instantiateController<NSWindowController>(
        WelcomeWindowController::storyboard, WelcomeWindowController::identifier);
    const auto shown = welcomeController->window();
    const auto other =
        std::make_shared<NSWindow>(CGRect{{0, 0}, {100, 100}}, NSWindowStyleMask::titled);
    other->orderFront();
    const auto welcomeView = std::dynamic_pointer_cast<WelcomeViewController>(
        welcomeController->contentViewController());
    ASSERT_NE(welcomeView, nullptr);
    // Each round makes the other window key and then the welcome window again, then drains the
    // main queue.
    const auto activateTimes = [&](int times) {
        for (int i = 0; i < times; ++i) {
            other->makeKeyAndOrderFront();
            shown->makeKeyAndOrderFront();
            MainQueue::runUntilIdle();
        }
    };
    const auto rowCell = [&](int row) {
        return dynamic_cast<RecentTableCellView*>(welcomeView->tableView()->cellWidget(row, 0));
    };

    activateTimes(10);
    ASSERT_EQ(welcomeView->numberOfRows(), 2);
    controller->clearRecentDocuments();
    note(third);
    MainQueue::runUntilIdle();
    ASSERT_EQ(welcomeView->numberOfRows(), 1);
    held.count_down();
    waitForThumbnails();
    EXPECT_EQ(generator.thumbnailsMade(), made + 1) << "only the third's";
    EXPECT_FALSE(rowCell(0)->iconView()->pixmap().isNull());

    // Kept while the file stays as it was; made again once it is replaced.
    activateTimes(10);
    waitForThumbnails();
    EXPECT_EQ(generator.thumbnailsMade(), made + 1);
    const auto replacement = file("replacement.png");
    test::writeFile(replacement, test::pngOf(*solid(24, 96, qRgb(10, 10, 200))));
    // The rename puts a different file at third's path in one step, so the next activation sees a
    // new version of that file.
    std::filesystem::rename(replacement, third);
    activateTimes(1);
    waitForThumbnails();
    EXPECT_EQ(generator.thumbnailsMade(), made + 2);
    EXPECT_EQ(rowCell(0)->iconView()->pixmap().size(),
              QSize(12, 48) * rowCell(0)->devicePixelRatioF());
    welcomeController->close();
    other->close();
}

} // namespace
} // namespace velmora
