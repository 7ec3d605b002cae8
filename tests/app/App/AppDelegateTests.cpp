/*
 * Tests the application delegate's launch path and its menu actions against the shared
 * NSApplication and NSDocumentController. A fixture registers a recording controller under every
 * storyboard key the delegate shows, and each recorder appends its identifier to a global list, so
 * tests can check which windows appear and in what order. Teardown detaches the delegate and
 * registers the real panels and welcome window again. Launch tests call
 * applicationWillFinishLaunching and then drain the main queue, because restored documents, alerts
 * and the welcome window come only from queued work. Alerts are answered by a responder scope that
 * records their text.
 */
#include "App/AppDelegate.hpp"
#include "App/CrashPrompt.hpp"
#include "Canvas/RasterLayer.hpp"
#include "Document/Document.hpp"
#include "Document/DocumentController.hpp"
#include "Document/NativeDocument.hpp"
#include "Drawing/SnapshotStore.hpp"
#include "Preferences/Preferences.hpp"
#include "Preferences/PreferencesViewController.hpp"
#include "Preferences/PreferencesWindowController.hpp"
#include "UtilityPanels/UtilityPanelStoryboards.hpp"
#include "Welcome/WelcomeWindowController.hpp"
#include "app/Document/DocumentTestSupport.hpp"
#include "desktop/application/NSApplication.hpp"
#include "desktop/dialogs/NSAlert.hpp"
#include "desktop/documents/AutosaveFolder.hpp"
#include "desktop/menus/NSMenu.hpp"
#include "desktop/menus/NSMenuItem.hpp"
#include "desktop/windows/NSStoryboard.hpp"
#include "desktop/windows/NSWindow.hpp"
#include "desktop/windows/NSWindowController.hpp"
#include "foundation/MainQueue.hpp"
#include "foundation/Timer.hpp"
#include "foundation/UserDefaults.hpp"
#include "support/ClearedDefaultsScope.hpp"
#include "support/MainMenuScope.hpp"
#include "support/TestResponderScope.hpp"

#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace velmora;

namespace {

// Identifiers of recorders in the order their showWindow ran; SetUp clears it, so each test sees
// only its own windows.
std::vector<std::string> shown;

// Controller whose only effect when shown is to log its name into shown; no window is made.
class RecordingController : public NSWindowController {
public:
    explicit RecordingController(std::string name) : name_(std::move(name)) {}
    void showWindow(NSObject*) override { shown.push_back(name_); }

private:
    std::string name_;
};

// Each instantiation makes a fresh recorder named after the key's identifier, so shown holds
// identifiers such as "Welcome"; the key is captured by value because the factory outlives the
// reference argument.
void registerRecorder(const AppDelegate::StoryboardKey& key) {
    NSStoryboard::registerController(key.storyboard, key.identifier, [key] {
        return std::make_shared<RecordingController>(key.identifier);
    });
}

// Looks one level down only, into each top-level item's submenu, for the item with action
// reportBug:; returns null when none has it.
std::shared_ptr<NSMenuItem> reportBugItem(const NSMenu& menu) {
    for (const auto& item : menu.items()) {
        if (item->submenu()) {
            if (auto found = item->submenu()->itemWithAction("reportBug:")) {
                return found;
            }
        }
    }
    return nullptr;
}

class AppDelegateTest : public ::testing::Test {
protected:
    // Runs before each test makes its delegate, so every panel and the welcome controller the
    // delegate obtains is a recorder.
    void SetUp() override {
        shown.clear();
        registerRecorder(AppDelegate::welcomeKey);
        for (const auto& key : AppDelegate::panelKeys) {
            registerRecorder(key);
        }
    }
    void TearDown() override {
        // Detaching keeps a later test's validate or sendAction from reaching this test's
        // delegate.
        NSApplication::shared().setDelegate(nullptr);
        // The real panels and welcome window for the tests that follow.
        registerUtilityPanelStoryboards();
        WelcomeWindowController::registerStoryboard();
    }
};

} // namespace

TEST_F(AppDelegateTest, LaunchShowsPanelsInOrderThenWelcomeAndNoUntitledDocument) {
    auto delegate = std::make_shared<AppDelegate>();
    auto& application = NSApplication::shared();
    ASSERT_EQ(delegate->utilityPanelControllers().size(), 4u);
    EXPECT_TRUE(shown.empty()) << "nothing is shown before launching";

    // Launch shows the four panels in their fixed order and then Welcome; because
    // applicationShouldOpenUntitledFile answers false, no untitled document is made even though
    // nothing was opened.
    delegate->applicationWillFinishLaunching(application);
    EXPECT_FALSE(delegate->applicationShouldOpenUntitledFile(application));
    EXPECT_EQ(shown, (std::vector<std::string>{"PresetsPanel", "ToolSettings", "Tools", "Layers",
                                               "Welcome"}));
    EXPECT_TRUE(NSDocumentController::shared().documents().empty());
}

// A program killed with undo history in its file (in the user's cache folder,
// never beside a document) leaves nothing there: the file has no name. The
// next launch removes the named file an earlier version left, and only it:
// neither a look-alike without our mark nor the file of an earlier version
// still running (it holds it locked).
TEST_F(AppDelegateTest, KilledProgramLeavesNoUndoFileAndLaunchRemovesEarlierVersionsFiles) {
    namespace fs = std::filesystem;
    // The killed program is a fresh process running this body again from the
    // start: it finds the cache folder in the environment.
    constexpr const char* inheritedCache = "VELMORA_KILLED_UNDO_CACHE";
    // Only the parent owns the temporary folder; the killed child finds the same path in the
    // environment, so the folder is removed once, when the parent's optional is destroyed.
    std::optional<QTemporaryDir> own;
    std::string cache;
    if (const char* inherited = std::getenv(inheritedCache)) {
        cache = inherited;
    } else {
        cache = own.emplace().path().toStdString();
        ::setenv(inheritedCache, cache.c_str(), 1);
    }
    ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    const auto& store = SnapshotStore::shared();
    // The store is process-wide, so its budget is saved here and put back at the end for the tests
    // that follow.
    const size_t budget = store->budget();
    // The threadsafe style reruns the test binary from the start for the child, which is why the
    // cache path is passed through the environment rather than made again.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child sets the budget to 0 so kept bytes go to the file, waits until they are moved, and
    // checks that the file holds all 5000 bytes before killing itself with SIGKILL, so no
    // destructor or cleanup runs.
    EXPECT_EXIT(
        {
            store->setBudget(0);
            const auto kept = store->keep(std::vector<uint8_t>(5000, 7));
            store->waitForMoves();
            if (store->bytesInFile() != 5000) {
                // _Exit skips destructors and atexit handlers; a plain exit status 1 fails the
                // KilledBySignal(SIGKILL) match, so a short file shows up as a failure.
                std::_Exit(1);
            }
            ::kill(::getpid(), SIGKILL);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    ::unsetenv(inheritedCache);
    const fs::path folder = fs::path(cache) / "velmora" / "Undo";
    const auto names = [&] {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder)) {
            found.insert(entry.path().filename().string());
        }
        return found;
    };
    // The folder must exist and be readable, writable and searchable by its owner alone (mode
    // 0700).
    struct stat made {};
    ASSERT_EQ(::stat(folder.c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 0777, 0700u);
    // Empty after the kill because the killed program's file had no name in the folder.
    EXPECT_TRUE(names().empty()) << "the killed program left its file";

    const std::string mark = "Velmora undo history\n";
    // A named file that starts with the mark, holds 5000 bytes and has no lock: this is the one
    // launch must remove.
    std::ofstream(folder / "velmora-undo-k1ll3d") << mark << std::string(5000, '\7');
    // Its first line differs from the mark, so launch must leave it.
    std::ofstream(folder / "velmora-undo-notes") << "Velmora undo history, and more\n";
    std::ofstream(folder / "velmora-undo-inuse") << mark;
    // An exclusive non-blocking flock held on this file marks it as in use by a running program,
    // so launch must leave it too.
    const int held = ::open((folder / "velmora-undo-inuse").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    // This process's own store also writes into the folder before launch; its file is unnamed, so
    // names() does not list it, and reading kept back afterwards shows launch left it intact.
    store->setBudget(0);
    const auto kept = store->keep(std::vector<uint8_t>(5000, 9));
    store->waitForMoves();
    ASSERT_TRUE(store->filePath());

    auto delegate = std::make_shared<AppDelegate>();
    delegate->applicationWillFinishLaunching(NSApplication::shared());
    // Of the three named files, only velmora-undo-k1ll3d is gone.
    EXPECT_EQ(names(), (std::set<std::string>{"velmora-undo-notes", "velmora-undo-inuse"}));
    EXPECT_EQ(*kept->bytes(), std::vector<uint8_t>(5000, 9));
    ::close(held);
    store->setBudget(budget);
    ::unsetenv("XDG_CACHE_HOME");
}

// A launch after a program that crashed or was killed brings its unsaved
// documents back, untitled, edited and named as they were, the welcome window
// behind them; an autosave that cannot be read is set aside with one alert,
// never opened as an empty canvas, and not offered again.
TEST_F(AppDelegateTest, LaunchRestoresUnsavedDocumentsAndSetsADamagedAutosaveAside) {
    namespace fs = std::filesystem;
    QTemporaryDir folder;
    const fs::path root = fs::path(folder.path().toStdString()) / "Autosaves";
    const auto picture = test::asymmetricPicture(16, 12);
    // Native data for a 16 by 12 picture with one layer named "Ink", the name checked after
    // restore.
    const auto data = NativeDocument::data(*LayeredCanvas::make(*picture, "Ink"), picture);
    {
        // The scope ends this folder object as a program ending would, leaving both autosaves on
        // disk.
        AutosaveFolder killed(root);
        test::writeFile(killed.makeAutosaveURL("Sketch", "velmora").filePath(), data);
        // Only the first half of the bytes is written, so this autosave cannot be read.
        test::writeFile(killed.makeAutosaveURL("Untitled 2", "velmora").filePath(),
                        {data.begin(), data.begin() + std::ptrdiff_t(data.size() / 2)});
    }
    AutosaveFolder::setShared(std::make_shared<AutosaveFolder>(root));
    std::vector<std::string> alerts;
    // Answers every alert with its first button and records the message text.
    const test::TestResponderScope<NSAlert> answer([&](const NSAlert& alert) {
        alerts.push_back(alert.messageText);
        return NSAlertFirstButtonReturn;
    });
    auto delegate = std::make_shared<AppDelegate>();
    auto& application = NSApplication::shared();
    delegate->applicationWillFinishLaunching(application);
    EXPECT_FALSE(delegate->applicationShouldOpenUntitledFile(application));
    // Restoring waits for queued work, so right after launch there is no document and no Welcome
    // window; runUntilIdle runs the restore, the alert and then Welcome.
    EXPECT_TRUE(NSDocumentController::shared().documents().empty()) << "not before the prompt";
    EXPECT_EQ(std::ranges::count(shown, "Welcome"), 0);
    MainQueue::runUntilIdle();

    const auto documents = NSDocumentController::shared().documents();
    // Only "Sketch" opens; the half-written autosave is never opened as an empty canvas.
    ASSERT_EQ(documents.size(), 1u);
    const auto document = std::dynamic_pointer_cast<Document>(documents[0]);
    ASSERT_TRUE(document && document->layeredCanvas());
    EXPECT_EQ(document->displayName(), "Sketch");
    // No file URL: the document comes back untitled but edited, under its old name.
    EXPECT_FALSE(document->fileURL());
    EXPECT_TRUE(document->isDocumentEdited());
    EXPECT_EQ(document->layeredCanvas()->immediateLayers().at(0)->name(), "Ink");
    EXPECT_EQ(alerts, std::vector<std::string>{
                          "The unsaved document \"Untitled 2\" could not be restored."});
    EXPECT_EQ(shown.back(), "Welcome");
    // A recursive walk of Damaged finds two entries: the folder the damaged autosave was moved
    // into and the file itself.
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(root / "Damaged"),
                            fs::recursive_directory_iterator()),
              2)
        << "its folder and file, set aside";
    // A fresh folder object on the same root finds nothing left over, so a later launch does not
    // offer "Untitled 2" again.
    EXPECT_TRUE(AutosaveFolder(root).takeOverLeftAutosaves().empty()) << "offered once";
    document->close();
    AutosaveFolder::setShared(nullptr);
}

// A damaged autosave that cannot be set aside either ("Damaged" cannot be
// made) is the document's only copy: it stays, the alert says where, and the
// next launch offers it again.
TEST_F(AppDelegateTest, ADamagedAutosaveThatCannotBeSetAsideStaysForTheNextLaunch) {
    namespace fs = std::filesystem;
    QTemporaryDir folder;
    const fs::path root = fs::path(folder.path().toStdString()) / "Autosaves";
    // Nine bytes that cannot be read as a document.
    const std::vector<uint8_t> damaged{'b', 'p', 'l', 'i', 's', 't', '0', '0', 7};
    {
        AutosaveFolder killed(root);
        test::writeFile(killed.makeAutosaveURL("Untitled 2", "velmora").filePath(), damaged);
    }
    // A plain file at the path where the Damaged folder would be created, so moving the autosave
    // aside fails.
    test::writeFile(root / "Damaged", {1}); // a file where the folder would go
    AutosaveFolder::setShared(std::make_shared<AutosaveFolder>(root));
    std::vector<std::string> alerts;
    {
        const test::TestResponderScope<NSAlert> answer([&](const NSAlert& alert) {
            alerts.push_back(alert.messageText + " / " + alert.informativeText);
            return NSAlertFirstButtonReturn;
        });
        auto delegate = std::make_shared<AppDelegate>();
        delegate->applicationWillFinishLaunching(NSApplication::shared());
        MainQueue::runUntilIdle();
    }
    AutosaveFolder::setShared(nullptr); // the program ends

    EXPECT_TRUE(NSDocumentController::shared().documents().empty());
    // A new folder object on the same root is what the next launch would use; it must find the one
    // autosave, same name and bytes unchanged.
    const auto left = AutosaveFolder(root).takeOverLeftAutosaves();
    ASSERT_EQ(left.size(), 1u) << "the autosave was deleted";
    EXPECT_EQ(left[0].name, "Untitled 2");
    EXPECT_EQ(test::readFile(left[0].url.filePath()), damaged);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_TRUE(alerts[0].starts_with("The unsaved document \"Untitled 2\" could not be restored."))
        << alerts[0];
    // The informative text says the file could not be moved and names where it stays.
    EXPECT_NE(alerts[0].find("It could not be moved aside and stays at "), std::string::npos)
        << alerts[0];
    EXPECT_NE(alerts[0].find("Untitled 2.velmora"), std::string::npos) << alerts[0];
}

// A TIFF opened and kept in its format is autosaved as the native document
// in the autosave folder, never into the TIFF; after a kill the next launch
// brings it back edited and tied to the TIFF, which the next save writes.
TEST_F(AppDelegateTest, AnEditedFlatImageIsAutosavedAsideAndComesBackTiedToItsFile) {
    namespace fs = std::filesystem;
    QTemporaryDir folder;
    const fs::path root = fs::path(folder.path().toStdString()) / "Autosaves";
    const fs::path tiff = fs::path(folder.path().toStdString()) / "Photo.tiff";
    const auto original =
        ImageCodecs::encode(*test::asymmetricPicture(16, 12, true), NSBitmapImageFileType::tiff);
    test::writeFile(tiff, original);
    // "keepAlways" keeps the opened TIFF in its format without asking; the responder fails the
    // test if any alert shows at all.
    const test::ClearedDefaultsScope defaults(
        {std::string(Preferences::documentFormatConversionKey)});
    UserDefaults::standard().set(std::string("keepAlways"),
                                 Preferences::documentFormatConversionKey);
    const test::TestResponderScope<NSAlert> answer([](const NSAlert& alert) {
        ADD_FAILURE() << alert.messageText << " / " << alert.informativeText;
        return NSAlertFirstButtonReturn;
    });
    AutosaveFolder::setShared(std::make_shared<AutosaveFolder>(root));
    std::shared_ptr<Document> killed;
    std::vector<uint8_t> painted;
    {
        // The document is opened with a controller of its own, apart from the shared controller
        // checked after launch.
        const auto controller = std::make_shared<DocumentController>();
        controller->openDocument(
            URL::fileURL(tiff, false), true,
            [&](const std::shared_ptr<NSDocument>& opened, bool, std::exception_ptr) {
                killed = std::dynamic_pointer_cast<Document>(opened);
            });
        ASSERT_TRUE(killed && killed->layeredCanvas());
        // Pasting the quadrant picture over the first layer at the origin makes its pixels differ
        // from the TIFF on disk.
        std::static_pointer_cast<RasterLayer>(killed->layeredCanvas()->immediateLayers()[0])
            ->paste(*test::quadrantPicture(16, 12), {0, 0, 0});
        // A change makes the document edited and should start an autosave timer; firing the timer
        // directly avoids waiting for it.
        killed->updateChangeCount(NSDocumentChangeType::changeDone);
        ASSERT_NE(killed->autosaveTimer(), nullptr) << "no autosave falls due";
        killed->autosaveTimer()->fire();
        // Autosaves finish off the calling thread, so the checks below wait for them first.
        killed->waitForSaves();
        painted = test::pixels(*killed->bitmapProvider()->bitmap());
        const auto autosave = killed->autosavedContentsFileURL();
        ASSERT_TRUE(autosave && autosave->path().starts_with(root.string()));
        EXPECT_EQ(autosave->lastPathComponent(), "Photo.velmora");
        EXPECT_EQ(test::readFile(tiff), original) << "the TIFF is never autosaved in place";
        // Removing without closing leaves the autosave on disk, as a kill would.
        controller->removeDocument(killed.get()); // killed: nothing closes
    }
    AutosaveFolder::setShared(std::make_shared<AutosaveFolder>(root));
    auto delegate = std::make_shared<AppDelegate>();
    delegate->applicationWillFinishLaunching(NSApplication::shared());
    MainQueue::runUntilIdle();

    const auto documents = NSDocumentController::shared().documents();
    ASSERT_EQ(documents.size(), 1u);
    const auto document = std::dynamic_pointer_cast<Document>(documents[0]);
    ASSERT_TRUE(document && document->layeredCanvas());
    // The restored document is tied to the TIFF's URL and type again, not to its autosave.
    EXPECT_EQ(document->fileURL(), URL::fileURL(tiff, false));
    EXPECT_EQ(document->fileType(), "public.tiff");
    EXPECT_EQ(document->displayName(), "Photo");
    EXPECT_TRUE(document->isDocumentEdited());
    // Save writes the painted pixels into the TIFF, clears the edited state and drops the
    // autosave.
    document->performAction("saveDocument:", nullptr); // File > Save
    document->waitForSaves();
    EXPECT_FALSE(document->isDocumentEdited());
    EXPECT_EQ(test::pixels(*ImageCodecs::decode(test::readFile(tiff))), painted);
    EXPECT_FALSE(document->autosavedContentsFileURL()) << "its autosave goes with the save";
    document->close();
    killed->close();
    AutosaveFolder::setShared(nullptr);
}

TEST_F(AppDelegateTest, FileOnCommandLineThatCannotOpenIsReportedOnce) {
    QTemporaryDir folder;
    const auto missing = std::filesystem::path(folder.path().toStdString()) / "gone.velmora";
    std::vector<std::string> alerts;
    const test::TestResponderScope<NSAlert> answer([&](const NSAlert& alert) {
        alerts.push_back(alert.messageText);
        return NSAlertFirstButtonReturn;
    });
    // The delegate is given a command-line URL for a file that does not exist.
    auto delegate = std::make_shared<AppDelegate>(std::vector{URL::fileURL(missing, false)});
    delegate->applicationWillFinishLaunching(NSApplication::shared());
    // Exactly one alert for the file, and no document is opened in its place.
    EXPECT_EQ(alerts.size(), 1u);
    EXPECT_TRUE(NSDocumentController::shared().documents().empty());
}

TEST_F(AppDelegateTest, ReportBugIsDisabledWithoutHelperAndStartsItOnce) {
    QTemporaryDir folder;
    const std::filesystem::path root = folder.path().toStdString();
    auto delegate = std::make_shared<AppDelegate>();
    // The helper path lies inside the temporary folder, where nothing exists yet.
    delegate->diagnosticsProgram = root / "Velmora Helpers" / "Velmora Diagnostics";
    auto& application = NSApplication::shared();
    application.setDelegate(delegate);
    const auto menu = AppDelegate::makeMainMenu();
    const auto item = reportBugItem(*menu);
    ASSERT_TRUE(item);
    // While no helper program exists, the item validates as disabled and sending its action fails.
    EXPECT_FALSE(application.validate(*item));
    EXPECT_FALSE(application.sendAction(*item));

    std::filesystem::create_directories(delegate->diagnosticsProgram.parent_path());
    const auto marks = root / "marks";
    {
        std::ofstream script(delegate->diagnosticsProgram);
        // A shell script that appends one "started" line to marks each time it runs.
        script << "#!/bin/sh\necho started >> '" << marks.string() << "'\n";
    }
    // owner_all includes execute permission, which lets the helper start.
    std::filesystem::permissions(delegate->diagnosticsProgram, std::filesystem::perms::owner_all);
    EXPECT_TRUE(application.validate(*item));
    EXPECT_TRUE(application.sendAction(*item));

    // Counts the "started" lines, so a second run of the helper would count 2.
    const auto starts = [&] {
        std::ifstream lines(marks);
        std::string line;
        int count = 0;
        while (std::getline(lines, line)) {
            count += line == "started" ? 1 : 0;
        }
        return count;
    };
    // The helper's line, not merely its file: the shell may be slow to write it.
    QDeadlineTimer deadline(60000);
    while (starts() == 0 && !deadline.hasExpired()) {
        QThread::msleep(20);
    }
    // After the first line appears, a short wait gives any second start time to write its line
    // before the count is checked.
    QThread::msleep(200); // time for a second start, were there one
    EXPECT_EQ(starts(), 1);
}

TEST_F(AppDelegateTest, PreferencesItemOpensOneWindowWithThePane) {
    // Registers the real preferences storyboard, so the window shows a PreferencesViewController.
    PreferencesWindowController::registerStoryboard();
    auto delegate = std::make_shared<AppDelegate>();
    auto& application = NSApplication::shared();
    application.setDelegate(delegate);
    const auto menu = AppDelegate::makeMainMenu();
    // The first item of the first submenu, the one whose title and Ctrl+, shortcut are checked.
    const auto item = menu->items().front()->submenu()->items().front();
    EXPECT_EQ(item->title(), "Preferences…");
    EXPECT_EQ(item->keyEquivalent(), QKeySequence(QStringLiteral("Ctrl+,")));
    // The menu stays installed as the main menu for the scope, yet the preferences window must
    // show no menu bar.
    const test::MainMenuScope mainMenu(menu);
    ASSERT_TRUE(application.sendAction(*item));
    const auto first = delegate->preferencesWindowController();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->window()->isVisible());
    EXPECT_EQ(first->window()->widget()->menuWidget(), nullptr) << "a panel has no menu bar";
    EXPECT_TRUE(std::dynamic_pointer_cast<PreferencesViewController>(
        first->window()->contentViewController()));
    first->close();
    // Sending the action again after a close reuses the same controller and makes its window
    // visible again.
    ASSERT_TRUE(application.sendAction(*item));
    EXPECT_EQ(delegate->preferencesWindowController(), first) << "made once";
    EXPECT_TRUE(first->window()->isVisible());
    first->close();
}

TEST(CrashPromptTest, ButtonsGiveTheirAnswersAndAnythingElseNone) {
    // The three buttons map to always, send and dontSend; abort or any response after the third
    // button gives no answer.
    const std::pair<NSModalResponse, std::optional<UserConfirmation>> cases[] = {
        {NSAlertFirstButtonReturn, UserConfirmation::always},
        {NSAlertSecondButtonReturn, UserConfirmation::send},
        {NSAlertThirdButtonReturn, UserConfirmation::dontSend},
        {NSModalResponseAbort, std::nullopt},
        {NSAlertThirdButtonReturn + 1, std::nullopt},
    };
    for (const auto& [response, answer] : cases) {
        EXPECT_EQ(crashConfirmation(response), answer) << response;
    }
}

TEST(CrashPromptTest, HandlerAsksWithTheThreeButtons) {
    std::vector<std::string> buttons;
    std::string message;
    {
        const test::TestResponderScope<NSAlert> answer([&](const NSAlert& alert) {
            buttons = alert.buttonTitles();
            message = alert.messageText;
            return NSModalResponseAbort;
        });
        // With one crash file name the handler returns true even though the alert was aborted; the
        // test records the buttons and message it showed.
        EXPECT_TRUE(makeCrashConfirmationHandler()({"a.crash"}));
    }
    EXPECT_EQ(buttons, (std::vector<std::string>{"Always send", "Send", "Don't send"}));
    EXPECT_NE(message.find("has crashed during the previous session."), std::string::npos);
}
