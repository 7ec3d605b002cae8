/*
 * Tests how a document keeps, lists, shows and restores earlier versions of its file. The
 * `DocumentVersionsTest` fixture builds a temporary folder with a `VersionStore` in it, writes a
 * 6×4 PNG, keeps it as a version, replaces the file with a 5×3 PNG and reads the document from
 * that. So each test starts with one stored 6×4 version and a 5×3 canvas, and every alert is
 * recorded and answered with its first button. `BrowsingTest` adds real windows and utility
 * panels, so entering and leaving the versions browser can be watched. The `OpenSketch` tests
 * check which versions saves and autosaves keep.
 */
#include "App/AppDelegate.hpp"
#include "Canvas/CanvasPreviews.hpp"
#include "Document/Document.hpp"
#include "Document/DocumentVersionsBrowser.hpp"
#include "Document/NativeDocument.hpp"
#include "Document/Viewers/CanvasInfoTitlebarViewController.hpp"
#include "Document/Viewers/DocumentStoryboard.hpp"
#include "Document/Viewers/DocumentViewController.hpp"
#include "Document/Viewers/DrawingViewController.hpp"
#include "Document/Viewers/PreviewViewController.hpp"
#include "UtilityPanels/UtilityPanelStoryboards.hpp"
#include "app/Document/DocumentTestSupport.hpp"
#include "app/Document/OpenSketch.hpp"
#include "coding/KeyedArchiver.hpp"
#include "desktop/application/NSApplication.hpp"
#include "desktop/dialogs/NSAlert.hpp"
#include "desktop/dialogs/NSColorPanel.hpp"
#include "desktop/documents/NSDocumentController.hpp"
#include "desktop/menus/NSMenu.hpp"
#include "desktop/menus/NSMenuItem.hpp"
#include "desktop/undo/UndoManager.hpp"
#include "desktop/versions/VersionStore.hpp"
#include "desktop/versions/VersionStoreFiles.hpp"
#include "desktop/windows/NSPanel.hpp"
#include "desktop/windows/NSStoryboard.hpp"
#include "desktop/windows/NSWindowController.hpp"
#include "foundation/MainQueue.hpp"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace velmora;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Uses the layered canvas when there is one, and otherwise the preview canvas, which is all a
// viewed version has. With neither it returns an empty `MTLSize{}`, so a size comparison fails
// instead of dereferencing null.
MTLSize sizeOf(const Document& document) {
    if (const auto canvas = document.layeredCanvas()) {
        return canvas->size();
    }
    return document.previewCanvas() ? document.previewCanvas()->size() : MTLSize{};
}

class DocumentVersionsTest : public ::testing::Test {
protected:
    // The steps run in order: write the 6×4 picture, keep it as a version, replace the file with
    // 5×3, then read. After this the store holds exactly one version (6×4) and the document's
    // canvas is 5×3, which later size checks rely on.
    void SetUp() override {
        ASSERT_TRUE(temporary.isValid());
        folder = temporary.path().toStdString();
        // Records each alert's message text and answers with the first button, so tests can count
        // alerts and a question never blocks.
        NSAlert::setTestResponder([this](const NSAlert& alert) {
            alerts.push_back(alert.messageText);
            return NSAlertFirstButtonReturn;
        });
        document->versionStore = store;
        document->setFileURL(url);
        document->setFileType("public.png");
        test::writeFile(url.filePath(), test::pngOf(*test::asymmetricPicture(6, 4)));
        store->keepVersion(url);
        // Saves replace the file: the version kept keeps the earlier one.
        store->replaceFile(url, test::pngOf(*test::asymmetricPicture(5, 3)));
        document->read(test::readFile(url.filePath()), "public.png");
    }
    // The document is closed first and the main queue drained, so work queued by closing still
    // runs while the alert responder is installed.
    void TearDown() override {
        document->close();
        MainQueue::runUntilIdle();
        NSAlert::setTestResponder(nullptr);
    }
    // Writes the bytes into the temporary folder and returns a file URL to them.
    URL file(const std::string& name, const std::vector<uint8_t>& bytes) {
        test::writeFile(folder / name, bytes);
        return URL::fileURL(folder / name, false);
    }

    // Members are initialized in declaration order. `temporary` must come first so `folder` can
    // take its path, and `store` and `url` must come after `folder`, which they are built from.
    QTemporaryDir temporary;
    fs::path folder = temporary.path().toStdString();
    std::vector<std::string> alerts;
    std::shared_ptr<NSDocumentController> documents = std::make_shared<NSDocumentController>();
    std::shared_ptr<VersionStore> store = std::make_shared<VersionStore>(folder / "Versions");
    URL url = URL::fileURL(folder / "Picture.png", false);
    std::shared_ptr<Document> document = std::make_shared<Document>();
};

} // namespace

// A version is viewed from its previews alone and restored from its canvas alone.
TEST_F(DocumentVersionsTest, ViewingReadsOnlyThePreviewsRestoringOnlyTheCanvas) {
    // Each case pairs a file's bytes with whether it can be viewed and whether it can be restored.
    // An archive holding only the "Previews" key can be viewed but not restored, and three stray
    // bytes allow neither. The 7×2 picture tells a viewed or restored version apart from the 6×4
    // version and the 5×3 document.
    const auto picture = test::asymmetricPicture(7, 2);
    KeyedArchiver previewsOnly;
    previewsOnly.encodeEncodable(*CanvasPreviews::makeStandardPreviews(picture), "Previews");
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        bool viewed;
        bool restored;
    } cases[] = {
        {"flat.png", test::pngOf(*picture), true, true},
        {"whole.velmora", NativeDocument::data(*LayeredCanvas::make(*picture, "Ink"), picture),
         true, true},
        {"previews.velmora", previewsOnly.encodedData(), true, false},
        {"damaged.png", {1, 2, 3}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DocumentVersion version{file(c.name, c.bytes), {}, c.bytes.size(), false, ""};
        std::shared_ptr<Document> viewed;
        // A throw from `openVersion` is caught so that it counts the same as a null result: not
        // viewable.
        try {
            viewed = DocumentVersionsBrowser::openVersion(*document, version);
        } catch (const std::exception&) {
        }
        EXPECT_EQ(viewed != nullptr, c.viewed);
        bool thumbnail = false;
        // The thumbnail follows the same rule as viewing: a throw or a null image means no
        // thumbnail, and any viewable case must give one.
        try {
            thumbnail = !DocumentVersionsBrowser::thumbnail(version).isNull();
        } catch (const std::exception&) {
        }
        EXPECT_EQ(thumbnail, c.viewed);
        // A viewed version is a separate document in viewing mode, built from previews only, and
        // closed here so that it does not outlive the case.
        if (viewed) {
            EXPECT_TRUE(viewed->isInViewingMode());
            EXPECT_NE(viewed->previewCanvas(), nullptr);
            EXPECT_EQ(sizeOf(*viewed), (MTLSize{7, 2, 1}));
            viewed->close();
        }
        // Pointer comparison: a refused restore must leave the very same canvas object, and
        // undoing a successful one must bring that object back, not a copy.
        const auto before = document->layeredCanvas();
        alerts.clear();
        EXPECT_EQ(document->restoreVersion(version.url), c.restored);
        // A refused restore reports exactly one alert, and a successful one reports none.
        EXPECT_EQ(alerts.size(), c.restored ? 0u : 1u);
        EXPECT_EQ(sizeOf(*document), c.restored ? (MTLSize{7, 2, 1}) : (MTLSize{5, 3, 1}));
        if (c.restored) {
            document->undoManager()->undo();
        }
        EXPECT_EQ(document->layeredCanvas(), before);
    }
}

// The fixture gives one stored version, the 6×4 picture, and a document that is not yet edited.
TEST_F(DocumentVersionsTest, RestoreKeepsTheCurrentFileAndIsOneEditUndoTakesBack) {
    const auto versions = store->versions(url);
    ASSERT_EQ(versions.size(), 1u);
    const auto current = document->layeredCanvas();
    const auto undo = document->undoManager();
    EXPECT_FALSE(document->isDocumentEdited());

    {
        // While the undo lock is held, a restore is refused and the canvas is untouched. The lock
        // ends with this block, so the next restore is allowed.
        const auto lock = document->makeUndoLock();
        EXPECT_FALSE(document->restoreVersion(versions[0].url)) << "an edit is under way";
        EXPECT_EQ(document->layeredCanvas(), current);
    }
    ASSERT_TRUE(document->restoreVersion(versions[0].url));
    // Lets the turn that made the restore finish before its undo title, its edited state and the
    // store are checked.
    QCoreApplication::processEvents(); // the end of the turn that made the edit
    const auto restored = document->layeredCanvas();
    EXPECT_EQ(restored->size(), (MTLSize{6, 4, 1}));
    EXPECT_TRUE(document->isDocumentEdited());
    EXPECT_EQ(undo->undoMenuItemTitle(), "Undo Restore Version");
    // A restore keeps the state it replaces as a new version. `kept[0]` has the same bytes as the
    // file on disk, which the restore itself does not rewrite.
    const auto kept = store->versions(url);
    ASSERT_EQ(kept.size(), 2u) << "the state replaced is a version too";
    EXPECT_EQ(test::readFile(kept[0].url.filePath()), test::readFile(url.filePath()));

    // Undo and redo must swap exactly the same canvas objects back and forth. The edited flag is
    // false after undo, because that returns to the saved state.
    const struct {
        const char* step;
        std::shared_ptr<LayeredCanvas> canvas;
        bool edited;
    } steps[] = {{"undo", current, false}, {"redo", restored, true}, {"undo", current, false}};
    for (const auto& s : steps) {
        // Picks undo or redo by the step's name.
        std::string(s.step) == "undo" ? undo->undo() : undo->redo();
        EXPECT_EQ(document->layeredCanvas(), s.canvas) << s.step;
        EXPECT_EQ(document->isDocumentEdited(), s.edited) << s.step;
    }
    // After one undo nothing is left to undo, so the whole restore was a single undo step.
    EXPECT_FALSE(undo->canUndo()) << "one edit";
}

// The standard main menu has File > Revert To, with "Browse All Versions…" and "Last Saved
// Version". Browsing is enabled for the fixture's document, which has a file, a store and content.
TEST_F(DocumentVersionsTest, TheRevertToMenuBrowsesOnlyADocumentWithAFileAndAStore) {
    const auto menu = NSApplication::makeStandardMainMenu("Velmora");
    const auto revert = menu->itemWithTitle("File")->submenu()->itemWithTitle("Revert To");
    ASSERT_NE(revert, nullptr);
    const auto browse = revert->submenu()->itemWithAction("browseDocumentVersions:");
    ASSERT_NE(browse, nullptr);
    EXPECT_EQ(browse->title(), "Browse All Versions…");
    EXPECT_EQ(revert->submenu()->itemWithAction("revertDocumentToSaved:")->title(),
              "Last Saved Version");
    EXPECT_TRUE(document->validateMenuItem(*browse));
    // Each refusal removes one requirement for browsing. Clearing the content stands for a
    // document that is only being viewed.
    const struct {
        const char* what;
        std::function<void()> change;
    } refusals[] = {{"no store", [&] { document->versionStore = nullptr; }},
                    {"no file", [&] { document->setFileURL(std::nullopt); }},
                    {"viewed", [&] { document->setContent(std::nullopt); }}};
    // In viewing mode, browsing, Save and Save As are all refused. Bare menu items carrying only
    // the action are enough for validation.
    document->setInViewingMode(true);
    for (const auto* action : {"browseDocumentVersions:", "saveDocument:", "saveDocumentAs:"}) {
        EXPECT_FALSE(document->validateMenuItem(NSMenuItem("", action))) << "viewed: " << action;
    }
    document->setInViewingMode(false);
    for (const auto& r : refusals) {
        // Store, URL and content are saved before each change and put back after it, so each
        // refusal is tested against an otherwise valid document.
        const auto saved =
            std::make_tuple(document->versionStore, document->fileURL(), document->content());
        r.change();
        EXPECT_FALSE(document->validateMenuItem(*browse)) << r.what;
        document->versionStore = std::get<0>(saved);
        document->setFileURL(std::get<1>(saved));
        document->setContent(std::get<2>(saved));
    }
}

namespace {

// Panels that are real windows, so their leaving and coming back shows.
class BrowsingTest : public DocumentVersionsTest {
protected:
    // The base `SetUp` loads the document first. Then the delegate is installed, its panels shown
    // and the document storyboard registered, before the window controllers are made. Draining the
    // queue lets the windows finish showing.
    void SetUp() override {
        DocumentVersionsTest::SetUp();
        NSApplication::shared().setDelegate(delegate);
        delegate->showUtilityPanels();
        registerDocumentStoryboard();
        document->makeWindowControllers();
        document->showWindows();
        MainQueue::runUntilIdle();
    }
    // Re-registering the utility panel storyboards replaces the plain `NSPanel` factories that the
    // `delegate` initializer registered.
    void TearDown() override {
        DocumentVersionsTest::TearDown();
        NSApplication::shared().setDelegate(nullptr);
        registerUtilityPanelStoryboards();
    }
    // Returns null if the first window's content is not a `DocumentViewController`.
    std::shared_ptr<DocumentViewController> contentOf(const Document& shown) {
        return std::dynamic_pointer_cast<DocumentViewController>(
            shown.windowControllers().front()->contentViewController());
    }
    int panelsOnScreen() const {
        int count = 0;
        for (const auto& panel : delegate->utilityPanelControllers()) {
            count += panel->window()->isVisible() ? 1 : 0;
        }
        return count;
    }

    // Runs when the fixture is constructed, before `SetUp`. It registers every panel key with a
    // factory for a window controller over a bare `NSPanel`, so the delegate's panels are real
    // windows whose visibility can be counted.
    std::shared_ptr<AppDelegate> delegate = [] {
        for (const auto& key : AppDelegate::panelKeys) {
            NSStoryboard::registerController(key.storyboard, key.identifier, [] {
                return std::make_shared<NSWindowController>(std::make_shared<NSPanel>());
            });
        }
        return std::make_shared<AppDelegate>();
    }();
};

} // namespace

// Zooming by √2 and rotating by 22.5° give a transform that fitting would not reproduce by chance,
// so the exact equality checked after leaving shows it was restored, not recomputed.
TEST_F(BrowsingTest, EnteringFitsLeavingRestoresTheTransformExactlyAndBringsThePanelsBack) {
    const auto drawing = contentOf(*document)->drawingViewController();
    ASSERT_NE(drawing->drawingController(), nullptr);
    drawing->zoomCanvas(1.4142135623730951);
    drawing->rotateCanvas(22.5);
    const auto outside = drawing->displayViewModel()->transform();
    ASSERT_EQ(panelsOnScreen(), 4);
    NSColorPanel::sharedColorPanel().orderFront();

    document->browseVersions();
    const auto browser = document->versionsBrowser();
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(panelsOnScreen(), 0);
    EXPECT_FALSE(NSColorPanel::sharedColorPanel().isVisible()) << "nothing floats over it";
    MainQueue::runUntilIdle();
    // The drawing remembers its transform from before browsing, while the one it shows has been
    // fitted to the browser.
    EXPECT_EQ(drawing->transformOutsideVersionBrowser(), outside);
    EXPECT_NE(drawing->displayViewModel()->transform(), outside) << "fitted while browsing";
    // The store holds one version, so browsing is ready once one thumbnail is done.
    ASSERT_TRUE(MainQueue::runUntil([&] { return browser->thumbnailsDone() == 1; }, 20s));

    ASSERT_TRUE(browser->choose(0));
    const auto viewedWindow = browser->versionWindow();
    const auto viewed =
        std::dynamic_pointer_cast<DocumentViewController>(viewedWindow->contentViewController());
    ASSERT_NE(viewed, nullptr);
    MainQueue::runUntilIdle();
    // Tab index 1 is the preview tab. A version has a 6×4 preview controller and no drawing
    // controller at all.
    EXPECT_EQ(viewed->tabView()->currentIndex(), 1) << "a version shows in the preview tab";
    ASSERT_NE(viewed->previewViewController()->previewController(), nullptr);
    EXPECT_EQ(viewed->previewViewController()->previewController()->canvas()->size(),
              (MTLSize{6, 4, 1}));
    EXPECT_EQ(viewed->drawingViewController()->drawingController(), nullptr);

    // Done closes the browser and the version window, brings back the exact transform, the four
    // panels and the color panel, and leaves the document at 5×3.
    browser->doneButton()->click();
    MainQueue::runUntilIdle();
    EXPECT_FALSE(browser->isOpen());
    EXPECT_FALSE(viewedWindow->isVisible());
    EXPECT_EQ(drawing->displayViewModel()->transform(), outside) << "exactly as it was";
    EXPECT_EQ(panelsOnScreen(), 4);
    EXPECT_TRUE(NSColorPanel::sharedColorPanel().isVisible());
    NSColorPanel::sharedColorPanel().close();
    EXPECT_EQ(sizeOf(*document), (MTLSize{5, 3, 1})) << "Done changes nothing";
}

TEST_F(BrowsingTest, TheViewedVersionsTitleBarReadsItsCanvasSize) {
    // Returns the size label of the title bar's canvas information accessory, or a fixed text, so
    // a missing accessory fails with a readable value.
    const auto sizeText = [](NSWindow& window) {
        for (const auto& accessory : window.titlebarAccessoryViewControllers()) {
            if (const auto info =
                    std::dynamic_pointer_cast<CanvasInfoTitlebarViewController>(accessory)) {
                return info->canvasSizeLabel()->text().toStdString();
            }
        }
        return std::string("no canvas information");
    };
    document->browseVersions();
    const auto browser = document->versionsBrowser();
    ASSERT_NE(browser, nullptr);
    ASSERT_TRUE(browser->choose(0));
    MainQueue::runUntilIdle();
    EXPECT_EQ(sizeText(*browser->versionWindow()), "6 × 4 px");
    EXPECT_EQ(sizeText(*document->windowControllers().front()->window()), "5 × 3 px");
    browser->doneButton()->click();
    MainQueue::runUntilIdle();
}

// Restore replaces the canvas with the 6×4 version, closes the browser and brings the panels back.
// The drawing controller shows the new canvas object, and one undo returns to 5×3.
TEST_F(BrowsingTest, RestoreReplacesTheContentAndClosesTheBrowser) {
    document->browseVersions();
    const auto browser = document->versionsBrowser();
    ASSERT_TRUE(browser->choose(0));
    browser->restoreButton()->click();
    MainQueue::runUntilIdle();
    EXPECT_FALSE(browser->isOpen());
    EXPECT_EQ(sizeOf(*document), (MTLSize{6, 4, 1}));
    const auto drawing = contentOf(*document)->drawingViewController();
    EXPECT_EQ(drawing->drawingController()->canvas(), document->layeredCanvas());
    EXPECT_EQ(panelsOnScreen(), 4);
    document->undoManager()->undo();
    EXPECT_EQ(sizeOf(*document), (MTLSize{5, 3, 1}));
}

// With the store at its size limit, Browse All Versions, the oldest, Restore:
// the current state is kept as a version, and the one restored stays too.
TEST_F(BrowsingTest, ARestoreAtTheSizeLimitKeepsTheVersionItRestores) {
    // A limit equal to the store's current total puts the store at its limit. The new store reads
    // the same folder as the fixture's `store`, which is then used to look at the result.
    VersionStore::Options limited;
    limited.sizeLimit = store->totalSize();
    document->versionStore = std::make_shared<VersionStore>(folder / "Versions", limited);
    document->browseVersions();
    const auto browser = document->versionsBrowser();
    ASSERT_NE(browser, nullptr);
    // The browser lists the oldest version last, so the oldest is `back()`, chosen at index
    // `size() - 1`.
    const DocumentVersion oldest = browser->versions().back();
    ASSERT_TRUE(browser->choose(browser->versions().size() - 1));
    browser->restoreButton()->click();
    MainQueue::runUntilIdle();
    EXPECT_EQ(sizeOf(*document), (MTLSize{6, 4, 1}));
    const auto kept = store->versions(url);
    // The current state is kept as `kept[0]`, and the restored version stays as `kept[1]` even
    // though the store was already at its limit.
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(test::readFile(kept[0].url.filePath()), test::readFile(url.filePath()));
    EXPECT_EQ(kept[1], oldest);
}

// A restore while browsing sets a new canvas up, yet leaving shows the view of
// before. Told as the browser tells it, with the window's size handed back by
// the window system only later, as an X server does.
TEST_F(BrowsingTest, AfterARestoreTheCanvasHasTheViewOfBeforeBrowsing) {
    const auto window = document->windowControllers().front()->window();
    const auto drawing = contentOf(*document)->drawingViewController();
    drawing->zoomCanvas(1.4142135623730951);
    const auto outside = drawing->displayViewModel()->transform();
    const auto versions = store->versions(url);
    ASSERT_FALSE(versions.empty());

    // The browser's four notifications are sent by hand, with the restore between entering and
    // leaving. Draining the queue after entering lets fitting happen before the restore.
    window->noteVersionBrowser(NSWindow::willEnterVersionBrowserNotification);
    window->noteVersionBrowser(NSWindow::didEnterVersionBrowserNotification);
    MainQueue::runUntilIdle();
    ASSERT_TRUE(document->restoreVersion(versions[0].url));
    window->noteVersionBrowser(NSWindow::willExitVersionBrowserNotification);
    window->noteVersionBrowser(NSWindow::didExitVersionBrowserNotification);
    MainQueue::runUntilIdle();
    ASSERT_EQ(sizeOf(*document), (MTLSize{6, 4, 1}));
    // The canvas is new and 6×4, yet it shows the transform from before browsing.
    EXPECT_EQ(drawing->displayViewModel()->transform(), outside);
}

TEST_F(BrowsingTest, AnAutosavingDocumentSavesItsChangesBeforeARestore) {
    const URL native = URL::fileURL(folder / "Picture.velmora", false);
    // Save As writes the native file, and the second save keeps that file as the one version.
    // Marking a change afterwards makes the document hold unsaved changes before the restore.
    ASSERT_TRUE(
        document->save(native, "com.tovik.velmora-image", NSSaveOperationType::saveAsOperation));
    ASSERT_TRUE(
        document->save(native, "com.tovik.velmora-image", NSSaveOperationType::saveOperation));
    const auto before = store->versions(native);
    ASSERT_EQ(before.size(), 1u);
    const auto saved = fs::last_write_time(native.filePath());
    document->updateChangeCount(NSDocumentChangeType::changeDone);

    ASSERT_TRUE(document->restoreVersion(before[0].url));
    EXPECT_NE(fs::last_write_time(native.filePath()), saved) << "the changes were saved first";
    const auto after = store->versions(native);
    // With three versions, `after[0]` equals the file now on disk. No alert appears, because
    // saving first asked nothing.
    EXPECT_EQ(after.size(), 3u) << "the file before that save, and the changes saved";
    EXPECT_EQ(test::readFile(after[0].url.filePath()), test::readFile(native.filePath()));
    EXPECT_TRUE(alerts.empty());
}

// Open a document, a stroke, File > Save, another stroke while it writes, then
// File > Revert To > Browse All Versions: the browser lists the version that
// save keeps, the file as it was opened.
TEST(VersionsBrowsing, TheBrowserListsTheVersionTheSaveInFlightKeeps) {
    test::OpenSketch sketch;
    // The bytes are read before any save, so they are the file as opened. The second stroke is
    // made while the first save is still in flight.
    const auto opened = test::readFile(sketch.path);
    sketch.document->versionStore =
        std::make_shared<VersionStore>(sketch.path.parent_path() / "Versions");
    sketch.addLayer("Stroke");
    sketch.document->performAction("saveDocument:", nullptr); // Ctrl+S
    ASSERT_TRUE(sketch.document->isSaving());
    sketch.addLayer("Another stroke");
    const auto watch = sketch.progressWatch(); // the save writes once browsing waits for it
    sketch.document->performAction("browseDocumentVersions:", nullptr);
    const auto browser = sketch.document->versionsBrowser();
    ASSERT_NE(browser, nullptr);
    // A single listed version, holding the opened bytes, shows the browser waited for the
    // in-flight save and listed what that save kept.
    ASSERT_EQ(browser->versions().size(), 1u);
    EXPECT_EQ(test::readFile(browser->versions()[0].url.filePath()), opened);
    browser->close();
}

// Open a document, a stroke, File > Save, the versions beside it on its disk:
// the version is the very file the save replaced, nothing copied, now the
// store's alone. A file that has another name as well is copied, since the
// version must not change with what is written through that name.
TEST(VersionsKept, ASaveKeepsTheFileItReplacedUnlessItHasAnotherName) {
    // Both cases run in one test: the file with one name, and the file hard-linked to a second
    // name.
    for (const bool anotherName : {false, true}) {
        SCOPED_TRACE(anotherName ? "another name" : "its one name");
        test::OpenSketch sketch;
        const auto opened = test::readFile(sketch.path);
        const auto store = std::make_shared<VersionStore>(sketch.path.parent_path() / "Versions");
        sketch.document->versionStore = store;
        const fs::path other = sketch.path.parent_path() / "Also.velmora";
        if (anotherName) {
            fs::create_hard_link(sketch.path, other);
        }
        struct stat replaced {};
        ASSERT_EQ(::stat(sketch.path.c_str(), &replaced), 0);
        // The replaced file must not already be mode 0600, so a 0600 version shows the store set
        // the mode itself.
        ASSERT_NE(replaced.st_mode & 0777, 0600u);
        sketch.addLayer("Stroke");
        sketch.document->gate->open();
        sketch.document->performAction("saveDocument:", nullptr); // Ctrl+S
        sketch.document->waitForSaves();
        // A new name changes the file's change time, not its content: nothing to ask.
        EXPECT_EQ(sketch.alerts, std::vector<std::string>());
        EXPECT_NE(test::readFile(sketch.path), opened);

        const auto versions = store->versions(URL::fileURL(sketch.path, false));
        ASSERT_EQ(versions.size(), 1u);
        EXPECT_FALSE(versions[0].isDamaged) << versions[0].error;
        const fs::path version = versions[0].url.filePath();
        struct stat kept {};
        ASSERT_EQ(::stat(version.c_str(), &kept), 0);
        // Without another name the version is the same inode as the file it replaced, moved and
        // not copied. With another name it is a copy. Either way it ends with a single link and
        // mode 0600.
        EXPECT_EQ(kept.st_ino == replaced.st_ino, !anotherName);
        EXPECT_EQ(kept.st_nlink, 1u);
        EXPECT_EQ(kept.st_mode & 0777, 0600u);
        EXPECT_FALSE(VersionStoreFiles::readIdentity(version)); // no document of its own
        EXPECT_EQ(test::readFile(version), opened);
        if (anotherName) {
            // Opening with in and out does not truncate, so "written" overwrites the start of the
            // file through its other name, and the copied version must not change.
            std::fstream(other, std::ios::in | std::ios::out | std::ios::binary) << "written";
            EXPECT_EQ(test::readFile(version), opened);
        }
    }
}

// Open a document, paint with autosaves falling due, File > Save, paint on,
// then an hour later: the versions are the file as opened, the state saved and
// one autosaved state an hour on, not a version at each autosave.
TEST(VersionsKept, AutosavesKeepAVersionAtMostOnceAnHourSavesEachTime) {
    // Hours behind the files' times, which thinning goes by: every version
    // stays, and only the hour between the versions autosaves keep shows.
    auto now = std::chrono::system_clock::now() - 3h;
    test::OpenSketch sketch;
    VersionStore::Options options;
    // The store's clock is set by hand, so the hour between autosaved versions is controlled by
    // `now` and not by real time.
    options.clock = [&now] { return now; };
    const auto store =
        std::make_shared<VersionStore>(sketch.path.parent_path() / "Versions", options);
    sketch.document->versionStore = store;
    sketch.document->gate->open(100);
    // `expected` lists the versions newest first, which is why later entries are inserted at the
    // front.
    std::vector<std::vector<uint8_t>> expected = {test::readFile(sketch.path)};
    int strokes = 0;
    // Each call adds a stroke and fires the autosave, which clears the edited flag once it is
    // written. An `ASSERT` here leaves only the lambda.
    const auto paintAndAutosave = [&] {
        sketch.addLayer("Stroke " + std::to_string(++strokes));
        ASSERT_NE(sketch.document->autosaveTimer(), nullptr);
        sketch.document->autosaveTimer()->fire();
        sketch.document->waitForSaves();
        ASSERT_FALSE(sketch.document->isDocumentEdited());
    };
    // Three autosaves within an hour keep one version: the file as opened.
    for (int i = 0; i < 3; ++i) {
        paintAndAutosave();
    }
    sketch.addLayer("Saved stroke");
    sketch.document->performAction("saveDocument:", nullptr); // Ctrl+S
    sketch.document->waitForSaves();
    // File > Save always keeps a version. The state it saved becomes a version when the next
    // autosave replaces it.
    expected.insert(expected.begin(), test::readFile(sketch.path));
    for (int i = 0; i < 3; ++i) {
        paintAndAutosave();
    }
    // Moving the clock 61 minutes on lets the next autosave keep the state before it, the third
    // autosave's file. The autosave after that is within the hour and keeps nothing.
    now += 61min;
    expected.insert(expected.begin(), test::readFile(sketch.path));
    paintAndAutosave();
    paintAndAutosave();

    std::vector<std::vector<uint8_t>> kept;
    for (const auto& version : store->versions(URL::fileURL(sketch.path, false))) {
        kept.push_back(test::readFile(version.url.filePath()));
    }
    EXPECT_EQ(kept.size(), expected.size());
    // Worked through: opened file, the saved state and the state an hour on, so three versions,
    // compared newest first.
    EXPECT_TRUE(kept == expected);
    EXPECT_TRUE(sketch.alerts.empty());
}
