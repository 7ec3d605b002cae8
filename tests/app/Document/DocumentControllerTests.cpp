/*
 * Exercises DocumentController and its companions through what a user or caller sees. It covers
 * typing files by extension, the Open… panel's filters, failed opens and the alerts they raise,
 * and recent-document notices to a delegate. It also covers refusing Save As onto a file another
 * window holds, the storyboard's window wiring, and FrontDocumentController following the front
 * window. Alerts and save panels are answered by TestResponderScope callbacks instead of a person.
 * Where an effect arrives in a later main-queue turn, MainQueue::runUntilIdle drains the queue
 * before the check.
 */
#include "Canvas/LayeredCanvas.hpp"
#include "Document/Document.hpp"
#include "Document/DocumentController.hpp"
#include "Document/DocumentError.hpp"
#include "Document/FrontDocumentController.hpp"
#include "Document/NativeDocument.hpp"
#include "app/Document/DocumentTestSupport.hpp"
#include "app/Document/OpenSketch.hpp"
#include "desktop/base/NSPresentedError.hpp"
#include "desktop/dialogs/NSAlert.hpp"
#include "desktop/dialogs/NSSavePanel.hpp"
#include "desktop/windows/NSStoryboard.hpp"
#include "desktop/windows/NSViewController.hpp"
#include "desktop/windows/NSWindow.hpp"
#include "desktop/windows/NSWindowController.hpp"
#include "foundation/MainQueue.hpp"
#include "foundation/UserDefaults.hpp"
#include "support/TestResponderScope.hpp"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <random>

namespace velmora {
namespace {

// Counts delegate calls, so a test can tell whether a notice came at once or only after the main
// queue ran.
struct RecentRecorder : DocumentControllerDelegate {
    int calls = 0;
    void documentControllerDidChangeRecentDocuments(DocumentController&) override { ++calls; }
};

TEST(DocumentController, TypesByExtensionAndOneAlertPerFailedOpen) {
    QTemporaryDir temporary;
    const std::filesystem::path folder = temporary.path().toStdString();
    const auto controller = std::make_shared<DocumentController>();
    // These files are never written, so each type comes from the name alone; "a.TIFF" and "b.JPG"
    // show that extensions match regardless of case.
    EXPECT_EQ(controller->defaultType(), "com.tovik.velmora-image");
    for (const auto& [name, type] : {std::pair{"a.TIFF", "public.tiff"},
                                     {"b.JPG", "public.jpeg"},
                                     {"c.velmora", "com.tovik.velmora-image"}}) {
        EXPECT_EQ(controller->typeForContents(URL::fileURL(folder / name, false)), type);
    }
    int alerts = 0;
    // Every alert is counted and dismissed with its first button, so a failed open never waits for
    // input.
    const test::TestResponderScope<NSAlert> answer([&](const NSAlert&) {
        ++alerts;
        return NSAlertFirstButtonReturn;
    });
    // grey.png is a real 3×2, 8-bit grey PNG that reaches the document and is refused there;
    // notes.txt has an extension no type matches, so the controller refuses it itself.
    test::writeFile(folder / "grey.png", test::blankPng(3, 2, 8, PNG_COLOR_TYPE_GRAY));
    test::writeFile(folder / "notes.txt", {'h', 'i'});
    struct Case {
        const char* file;
        // True when the document's own alert is expected, so each failure must give exactly one
        // alert from one side or the other.
        bool shownByDocument;
    };
    for (const auto& c : {Case{"grey.png", true}, Case{"notes.txt", false}}) {
        alerts = 0;
        std::exception_ptr failure;
        // The test relies on the completion having run by the time openDocument returns, as the
        // error is asserted right after.
        controller->openDocument(URL::fileURL(folder / c.file, false), false,
                                 [&](auto document, bool, std::exception_ptr error) {
                                     EXPECT_EQ(document, nullptr);
                                     failure = error;
                                 });
        ASSERT_TRUE(failure) << c.file;
        EXPECT_EQ(alerts, c.shownByDocument ? 1 : 0) << c.file;
        // The error's type tells who reported it: an NSPresentedError was already shown, while a
        // plain DocumentError of kind unsupportedFormat is the controller's silent refusal.
        try {
            std::rethrow_exception(failure);
        } catch (const NSPresentedError&) {
            EXPECT_TRUE(c.shownByDocument) << "marked as shown, so the controller adds none";
        } catch (const DocumentError& error) {
            EXPECT_FALSE(c.shownByDocument);
            EXPECT_EQ(error.kind(), DocumentError::Kind::unsupportedFormat);
        }
    }
    // No failed open may leave a document registered with the controller.
    EXPECT_TRUE(controller->documents().empty());
}

// Open… as a person meets it: every file the program reads is listed at once.
TEST(DocumentController, OpenStartsShowingEveryReadableFileWithNoNameTyped) {
    QTemporaryDir temporary;
    const std::filesystem::path folder = temporary.path().toStdString();
    for (const char* name : {"a.png", "b.JPG", "c.tiff", "d.velmora", "notes.txt"}) {
        test::writeFile(folder / name, {'x'});
    }
    const auto controller = std::make_shared<DocumentController>();
    QStringList filters, listed;
    QString selectedFilter, typedName = "not looked at";
    // The panel runs modally inside openDocument(), so its state is read from a zero-delay timer
    // that fires within that modal loop; reject() then ends the run so openDocument() returns.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        filters = dialog->nameFilters();
        selectedFilter = dialog->selectedNameFilter();
        // Read before the directory changes, so it shows the name field as the panel first
        // appears.
        typedName = dialog->findChild<QLineEdit*>("fileNameEdit")->text();
        dialog->setDirectory(QString::fromStdString(folder.string()));
        auto* view = dialog->findChild<QListView*>("listView");
        const auto rows = [&] { return view->model()->rowCount(view->rootIndex()); };
        // Listed by a thread of the file system model.
        EXPECT_TRUE(QTest::qWaitFor([&] { return rows() >= 4; }));
        for (int row = 0; row < rows(); ++row) {
            listed << view->model()->index(row, 0, view->rootIndex()).data().toString();
        }
        dialog->reject();
    });
    controller->openDocument();
    ASSERT_GE(filters.size(), 2);
    // The first filter joins every readable extension; one filter per DocumentFileTypes case
    // follows, giving N+1 filters for N cases.
    EXPECT_TRUE(filters[0].startsWith("All Readable Files (")) << filters[0].toStdString();
    for (const char* pattern : {"*.velmora", "*.png", "*.jpg", "*.jpeg", "*.tiff", "*.tif"}) {
        EXPECT_TRUE(filters[0].contains(pattern)) << pattern;
    }
    EXPECT_EQ(filters.size(), qsizetype(DocumentFileTypes::allCases.size()) + 1);
    EXPECT_EQ(selectedFilter, filters[0]);
    EXPECT_EQ(typedName, "");
    listed.sort();
    // notes.txt is hidden by the preselected combined filter, so only the four readable names
    // appear.
    EXPECT_EQ(listed, (QStringList{"a.png", "b.JPG", "c.tiff", "d.velmora"}));
}

TEST(DocumentController, ADamagedNativeDocumentShowsOnlyTheUnsupportedFormatAlert) {
    QTemporaryDir temporary;
    const std::filesystem::path folder = temporary.path().toStdString();
    const auto controller = std::make_shared<DocumentController>();
    const auto picture = test::asymmetricPicture(6, 4);
    // good is a valid native document; noise has the same length from a fixed seed, so every run
    // damages the file identically.
    const auto good = NativeDocument::data(*LayeredCanvas::make(*picture, "Ink"), picture);
    std::mt19937 generator(30);
    std::vector<uint8_t> noise(good.size());
    for (auto& byte : noise) {
        byte = static_cast<uint8_t>(generator());
    }
    auto headed = noise;
    std::copy_n(good.begin(), 8, headed.begin()); // a property list's signature, then noise
    // Damage cases: half the bytes, all but the last 3, pure noise, a valid 8-byte signature
    // followed by noise, and an empty file.
    const struct {
        const char* file;
        std::vector<uint8_t> bytes;
    } cases[] = {{"half.velmora", {good.begin(), good.begin() + std::ptrdiff_t(good.size() / 2)}},
                 {"tail.velmora", {good.begin(), good.end() - 3}},
                 {"noise.velmora", noise},
                 {"headed.velmora", headed},
                 {"empty.velmora", {}}};
    std::vector<std::pair<std::string, std::string>> shown;
    const test::TestResponderScope<NSAlert> answer([&](const NSAlert& alert) {
        shown.emplace_back(alert.messageText, alert.informativeText);
        return NSAlertFirstButtonReturn;
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        shown.clear();
        test::writeFile(folder / c.file, c.bytes);
        bool failed = false;
        controller->openDocument(URL::fileURL(folder / c.file, false), false,
                                 [&](auto document, bool, std::exception_ptr error) {
                                     EXPECT_EQ(document, nullptr);
                                     failed = error != nullptr;
                                 });
        EXPECT_TRUE(failed);
        // Whatever the damage, the controller adds no second alert to the document's
        // unsupported-format one.
        ASSERT_EQ(shown.size(), 1u) << "one alert";
        EXPECT_EQ(shown.front().first, "This document format is not supported.");
        EXPECT_EQ(shown.front().second,
                  "Supported formats are TIFF, JPEG, PNG, GIF, BMP and Velmora document.");
        // A failed read must never write the file it read.
        EXPECT_EQ(test::readFile(folder / c.file), c.bytes) << "the file is left as it was";
    }
    EXPECT_TRUE(controller->documents().empty());
}

TEST(DocumentController, RecentDocumentsTellTheDelegate) {
    const auto controller = std::make_shared<DocumentController>();
    const auto recorder = std::make_shared<RecentRecorder>();
    controller->delegate = recorder;
    controller->noteNewRecentDocumentURL(URL::fileURL("/tmp/a.velmora", false));
    EXPECT_EQ(recorder->calls, 0) << "in a later turn";
    // Drains the main queue, delivering the deferred delegate call made by
    // noteNewRecentDocumentURL.
    MainQueue::runUntilIdle();
    EXPECT_EQ(recorder->calls, 1);
    controller->clearRecentDocuments();
    EXPECT_EQ(recorder->calls, 2) << "at once";
    EXPECT_TRUE(controller->recentDocumentURLs().empty());
}

// With "art3.velmora" open, Save As… of another document onto it, the
// replacement confirmed in the panel: refused with an alert naming the window
// that holds the file; the file and both documents stay as they were.
TEST(DocumentController, SaveAsOntoAFileOpenInAnotherWindowIsRefused) {
    // OpenSketch supplies a document named "Sketch" with its controller, and collects alert
    // message and informative texts.
    test::OpenSketch sketch;
    const URL art3 = URL::fileURL(sketch.path.parent_path() / "art3.velmora", false);
    // art3 starts as a byte copy of the sketch's file, so the check below shows it was not
    // overwritten; opening it through the same controller registers it under that URL.
    test::writeFile(art3.filePath(), test::readFile(sketch.path));
    std::shared_ptr<NSDocument> open;
    sketch.controller->openDocument(
        art3, true, [&](auto document, bool, std::exception_ptr) { open = document; });
    ASSERT_NE(open, nullptr);
    // The sketch gains unsaved changes, which must still be there after the refusal.
    sketch.addLayer("Stroke");
    {
        // The save panel's answer is art3 itself, as if the person confirmed replacing it.
        const test::TestResponderScope<NSSavePanel> answer(
            [&](NSSavePanel&) -> std::optional<std::vector<URL>> {
                return std::vector<URL>{art3};
            });
        sketch.document->performAction("saveDocumentAs:", nullptr); // File > Save As…, Replace
        // Opening the document's gate and waiting for saves lets whatever the action started
        // finish before the results are checked.
        sketch.document->gate->open();
        sketch.document->waitForSaves();
    }

    EXPECT_EQ(sketch.alerts,
              std::vector<std::string>{
                  "The document \"Sketch\" could not be saved as \"art3.velmora\"."});
    EXPECT_EQ(sketch.informativeTexts,
              std::vector<std::string>{"The file is open in the window \"art3\". Close that "
                                       "window first, or choose another name."});
    EXPECT_EQ(test::readFile(art3.filePath()), test::readFile(sketch.path));
    EXPECT_EQ(sketch.document->fileURL(), URL::fileURL(sketch.path, false));
    EXPECT_TRUE(sketch.document->isDocumentEdited());
    EXPECT_EQ(sketch.controller->documentForURL(art3), open);
    open->close();
}

TEST(Document, WindowFromTheStoryboardRepresentsTheDocument) {
    const auto controller = std::make_shared<DocumentController>();
    // makeWindowControllers builds its controller from this factory, registered under the
    // storyboard and identifier it asks for.
    NSStoryboard::registerController("Document", "Document Window Controller", [] {
        auto window = std::make_shared<NSWindow>();
        window->setContentViewController(std::make_shared<NSViewController>());
        return std::make_shared<NSWindowController>(window);
    });
    const auto document = std::make_shared<Document>();
    document->makeWindowControllers();
    ASSERT_EQ(document->windowControllers().size(), 1u);
    EXPECT_EQ(document->windowControllers().front()->contentViewController()->representedObject(),
              document);
    document->close();
}

// A document with one shown window.
std::shared_ptr<Document> documentWithWindow() {
    // The window controller is attached and the document registered with the shared controller
    // before showWindow, so the shown window already belongs to a known document.
    auto document = std::make_shared<Document>();
    const auto controller = std::make_shared<NSWindowController>(std::make_shared<NSWindow>());
    document->addWindowController(controller);
    NSDocumentController::shared().addDocument(document);
    controller->showWindow();
    return document;
}

TEST(FrontDocumentController, FollowsTheFrontWindowAndLetsClosedDocumentsGo) {
    const auto controller = std::make_shared<DocumentController>();
    FrontDocumentController tracker;
    std::vector<const NSDocument*> seen;
    // With the initial option, the current value (no document) is reported at once; newValue holds
    // a weak reference, locked here so the pointer can be compared.
    const auto observation = tracker.observeFrontDocument(
        NSKeyValueObservingOptions::initial | NSKeyValueObservingOptions::newValue,
        [&](const auto& change) {
            seen.push_back(change.newValue ? change.newValue->lock().get() : nullptr);
        });
    ASSERT_EQ(seen.size(), 1u) << "the initial value";
    EXPECT_EQ(seen.back(), nullptr);

    auto back = documentWithWindow();
    auto front = documentWithWindow();
    // The tracker rereads the front document whenever this notification is posted.
    const auto post = [] {
        NotificationCenter::defaultCenter().post(std::string(mainWindowChangedNotification));
    };
    post();
    EXPECT_EQ(tracker.frontDocument(), front);
    // Posting again with the same front document must add nothing, so seen stays at two entries.
    post();
    EXPECT_EQ(seen.size(), 2u) << "no change, no notification";
    // Bringing back's window to the front and posting makes back the front document (third entry).
    back->windowControllers().front()->window()->makeKeyAndOrderFront();
    post();
    EXPECT_EQ(tracker.frontDocument(), back);

    // The weak pointer shows whether anything, the tracker included, still owns back once the test
    // drops it.
    const std::weak_ptr<Document> closed = back;
    back->close();
    back.reset();
    // Closing is finished in a later turn; afterwards front leads again (fourth entry), and
    // closing it leaves nothing (fifth): seen ends as null, front, back, front, null.
    MainQueue::runUntilIdle();
    EXPECT_EQ(tracker.frontDocument(), front);
    EXPECT_TRUE(closed.expired()) << "the tracker keeps no closed document";
    front->close();
    MainQueue::runUntilIdle();
    EXPECT_EQ(tracker.frontDocument(), nullptr);
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[3], front.get());
    EXPECT_EQ(seen[4], nullptr);
}

} // namespace
} // namespace velmora
