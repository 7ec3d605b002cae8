/*
 * Tests VersionsBrowser against a document NSWindow. The fixture sets a Recorder as the window's
 * delegate and adds a global observer that keeps only this window's version-browser notifications.
 * It opens the browser with a thumbnail loader that blocks on a shared Gate until the test
 * releases it, so a test can check the state before any thumbnail arrives. TearDown removes the
 * observer, releases the gate, drops the browser, closes the document and drains the main queue,
 * in that order. The last test checks the static layout that splits the visible screen among the
 * three windows.
 */
#include "desktop/versions/VersionsBrowser.hpp"
#include "desktop/windows/NSWindow.hpp"
#include "foundation/MainQueue.hpp"

#include <QListWidget>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>

using namespace velmora;
using namespace std::chrono_literals;

namespace {

// Records what the document window hears from the browser, as delegate and as observer.
struct Recorder : NSWindowDelegate {
    // The names of the delegate callbacks, in the order they arrived, so the tests can check both
    // order and count.
    std::vector<std::string> heard;
    void windowWillEnterVersionBrowser(NSWindow&) override { heard.push_back("willEnter"); }
    void windowDidEnterVersionBrowser(NSWindow&) override { heard.push_back("didEnter"); }
    void windowWillExitVersionBrowser(NSWindow&) override { heard.push_back("willExit"); }
    void windowDidExitVersionBrowser(NSWindow&) override { heard.push_back("didExit"); }
};

// Holds every thumbnail until released.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    // Sets the flag under the lock before notifying, so a waiter cannot miss the release. Calling
    // release again is harmless.
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex);
        // The predicate form covers a release that happens before the wait, and spurious wakeups.
        changed.wait(lock, [&] { return open; });
    }
};

// Both the path and the timestamp come from minutes, so version(3) is "/versions/3" at minute 3,
// and every version has size 10. A damaged version carries the exact text that the tooltip check
// expects.
DocumentVersion version(int minutes, bool damaged = false) {
    return {URL::fileURL("/versions/" + std::to_string(minutes), false),
            std::chrono::system_clock::time_point(std::chrono::minutes(minutes)), 10, damaged,
            damaged ? "The file is missing." : ""};
}

class VersionsBrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        document->setDelegate(recorder);
        document->makeKeyAndOrderFront();
        // The observer sees every window's notifications. Those from other windows, and those
        // whose names lack "VersionBrowser", are dropped, so posted holds only the document's
        // enter and exit notifications.
        observer = NSWindow::addObserver([this](NSWindow& window, std::string_view name) {
            if (&window == document.get() && name.find("VersionBrowser") != name.npos) {
                posted.emplace_back(name);
            }
        });
    }
    void TearDown() override {
        NSWindow::removeObserver(observer);
        // Released before the browser is dropped, so any loader still blocked in wait can return.
        // The loader holds its own shared_ptr to the Gate, so the Gate outlives the fixture if a
        // job is still running.
        gate->release();
        browser = nullptr;
        document->close();
        // Runs any work still queued, so none of it reaches the next test.
        MainQueue::runUntilIdle();
    }
    void open(std::vector<DocumentVersion> versions) {
        browser = VersionsBrowser::open(
            document, std::move(versions),
            // The queue may still be leaving the wait after the test ends.
            [gate = gate](const DocumentVersion& v) {
                gate->wait();
                // Only version(3) fails here. The first test expects the browser to mark it
                // damaged and to keep this exception's message as the error.
                if (v.url.path().ends_with("/3")) {
                    throw std::runtime_error("not an image");
                }
                // Every other version gets a 200x100 image filled with red.
                QImage image(200, 100, QImage::Format_RGBA8888);
                image.fill(Qt::red);
                return image;
            },
            handlers);
    }

    std::shared_ptr<NSWindow> document = std::make_shared<NSWindow>();
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::vector<std::string> posted;
    std::uint64_t observer = 0;
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    VersionsBrowser::Handlers handlers;
    std::shared_ptr<VersionsBrowser> browser;
};

} // namespace

TEST_F(VersionsBrowserTest, ListsNewestFirstShowsBeforeThumbnailsAndTellsTheWindowInOrder) {
    // Passed newest first. version(5, true) is damaged before any loading starts, so row 1 is
    // disabled right away and choose(1) fails.
    open({version(9), version(5, true), version(3), version(1)});
    EXPECT_TRUE(browser->window()->isVisible()) << "the window does not wait for thumbnails";
    EXPECT_EQ(browser->thumbnailsDone(), 0u);
    EXPECT_TRUE(document->isInVersionBrowser());
    EXPECT_EQ(recorder->heard, (std::vector<std::string>{"willEnter", "didEnter"}));
    EXPECT_EQ(posted, (std::vector<std::string>{"NSWindowWillEnterVersionBrowserNotification",
                                                "NSWindowDidEnterVersionBrowserNotification"}));
    ASSERT_EQ(browser->list()->count(), 4);
    EXPECT_FALSE(browser->list()->item(1)->flags() & Qt::ItemIsEnabled) << "damaged: marked";
    EXPECT_EQ(browser->list()->item(1)->toolTip(), "The file is missing.");
    EXPECT_FALSE(browser->choose(1));

    gate->release();
    // Waits up to 10 s for three finished thumbnails. The result is asserted, so a timeout fails
    // the test instead of going on with half-loaded rows.
    ASSERT_TRUE(MainQueue::runUntil([&] { return browser->thumbnailsDone() == 3; }, 10s));
    const struct {
        int row;
        bool enabled;
    } rows[] = {{0, true}, {1, false}, {2, false}, {3, true}};
    for (const auto& r : rows) {
        EXPECT_EQ(bool(browser->list()->item(r.row)->flags() & Qt::ItemIsEnabled), r.enabled)
            << "row " << r.row;
    }
    EXPECT_FALSE(browser->list()->item(0)->icon().isNull());
    EXPECT_TRUE(browser->versions()[2].isDamaged) << "a version that cannot be read is marked";
    EXPECT_EQ(browser->versions()[2].error, "not an image");

    // Exiting adds willExit and didExit for the delegate and two more notifications, bringing
    // posted to four.
    browser->doneButton()->click();
    EXPECT_FALSE(browser->isOpen());
    EXPECT_FALSE(browser->window()->isVisible());
    EXPECT_FALSE(document->isInVersionBrowser());
    EXPECT_EQ(recorder->heard,
              (std::vector<std::string>{"willEnter", "didEnter", "willExit", "didExit"}));
    EXPECT_EQ(posted.size(), 4u);
}

TEST_F(VersionsBrowserTest, ChoosingShowsTheVersionAndRestoreClosesOnlyWhenItRestored) {
    std::vector<std::string> opened;
    bool restores = false;
    int closed = 0;
    // Throws for "/versions/1", which is index 2 of the list opened below. So choose(2) fails,
    // marks that version damaged, and never adds to opened.
    handlers.open = [&](const DocumentVersion& v) -> std::shared_ptr<NSWindow> {
        if (v.url.path().ends_with("/1")) {
            throw std::runtime_error("The version cannot be opened.");
        }
        opened.push_back(v.url.path());
        return std::make_shared<NSWindow>();
    };
    handlers.restore = [&](const DocumentVersion&) { return restores; };
    handlers.closed = [&] { closed += 1; };
    const CGRect before = document->frame();
    open({version(9), version(5), version(1)});
    gate->release();

    // With no row chosen, restore returns false without calling the handler.
    EXPECT_FALSE(browser->restore()) << "nothing chosen";
    // Selecting a row in the list chooses it, which opens its version window through
    // handlers.open.
    browser->list()->setCurrentRow(0);
    ASSERT_EQ(browser->chosen(), 0u);
    const auto first = browser->versionWindow();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(browser->restoreButton()->isEnabled());
    EXPECT_TRUE(browser->choose(1));
    EXPECT_FALSE(first->isVisible()) << "one version on screen at a time";
    EXPECT_FALSE(browser->choose(2)) << "a version that cannot be opened";
    EXPECT_TRUE(browser->versions()[2].isDamaged);
    EXPECT_EQ(opened, (std::vector<std::string>{"/versions/9", "/versions/5"}));

    browser->choose(0);
    // While restores is false, the handler reports failure and the browser stays open. The second
    // click succeeds, closes the browser, clears the version window and calls closed exactly once.
    browser->restoreButton()->click();
    EXPECT_TRUE(browser->isOpen()) << "a restore that failed keeps the browser";
    restores = true;
    browser->restoreButton()->click();
    EXPECT_FALSE(browser->isOpen());
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(browser->versionWindow(), nullptr);
    EXPECT_EQ(document->frame(), before) << "the document window goes back where it was";
}

TEST_F(VersionsBrowserTest, ClosingEitherWindowEndsTheBrowsing) {
    // Reuses one fixture for both passes: open replaces browser, and heard is cleared, so back()
    // reflects only this pass.
    for (const bool closeDocument : {false, true}) {
        recorder->heard.clear();
        open({version(1)});
        (closeDocument ? document : browser->window())->close();
        // Drains posted work before checking that the browsing ended.
        MainQueue::runUntilIdle();
        EXPECT_FALSE(browser->isOpen()) << closeDocument;
        EXPECT_EQ(recorder->heard.back(), "didExit") << closeDocument;
    }
}

TEST(VersionsBrowserLayout, ListAtTheRightTheTwoWindowsShareTheRest) {
    const struct {
        CGRect visible;
        CGFloat listWidth;
    } cases[] = {{{{0, 40}, {1920, 1000}}, 320}, {{{100, 0}, {800, 600}}, 200}};
    for (const auto& c : cases) {
        const auto places = VersionsBrowser::layout(c.visible);
        EXPECT_EQ(places.browser.size.width, c.listWidth);
        EXPECT_EQ(places.browser.origin.x + c.listWidth, c.visible.origin.x + c.visible.size.width);
        EXPECT_EQ(places.document.origin, c.visible.origin);
        EXPECT_EQ(places.document.size.width, places.version.size.width);
        EXPECT_EQ(places.version.origin.x + places.version.size.width, places.browser.origin.x);
        EXPECT_EQ(places.version.size.height, c.visible.size.height);
    }
}
