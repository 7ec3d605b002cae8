/*
 * Tests how view controllers present other controllers as popovers and as sheets reached by segue,
 * how NSWorkspace routes reveal and launch requests to its backend, and how rectangles and colours
 * survive the keyed archiver and text form. Host gives each presentation test a window that is key
 * and front, with a plain content controller to present from. Counting lets a test check that each
 * appearance callback fired exactly once per show or dismissal. The workspace test swaps in a
 * recording backend and puts the system one back before it ends.
 */
#include "desktop/application/NSWorkspace.hpp"
#include "desktop/base/NSCoderAdditions.hpp"
#include "desktop/windows/NSViewController.hpp"
#include "desktop/windows/NSWindow.hpp"

#include <QLabel>
#include <QTest>
#include <filesystem>
#include <gtest/gtest.h>

using namespace velmora;

namespace {

// A presentable controller whose view is a label, so there is something to show. It counts its
// appear and disappear callbacks so a test can assert that each ran once.
struct Counting : NSViewController {
    int appeared = 0;
    int disappeared = 0;
    void loadView() override { setView(new QLabel("Too large")); }
    void viewDidAppear() override { ++appeared; }
    void viewDidDisappear() override { ++disappeared; }
};

// Owns the presenting window and its content controller. The constructor makes the window key and
// front before any presentation, and the destructor closes it so no window outlives its test.
struct Host {
    // The 400x300 content size matters: the anchor arithmetic in the first test flips view y
    // against this height of 300.
    std::shared_ptr<NSWindow> window = std::make_shared<NSWindow>(CGRect{{100, 100}, {400, 300}});
    std::shared_ptr<NSViewController> content = std::make_shared<NSViewController>();
    Host() {
        window->setContentViewController(content);
        window->makeKeyAndOrderFront();
    }
    ~Host() { window->close(); }
};

} // namespace

TEST(NSPopoverTest, TransientPopoverClosesAtAPressOutsideAndNeverTakesTheKeyboard) {
    Host host;
    auto shown = std::make_shared<Counting>();
    // The anchor is a 1x1 rectangle at view point (200, 150), with edge maxY and transient
    // behaviour.
    host.content->presentViewController(shown, {{200, 150}, {1, 1}}, host.content->view(),
                                        NSRectEdge::maxY, NSPopoverBehavior::transient);
    ASSERT_TRUE(shown->window());
    QWidget* popoverWidget = shown->window()->widget();
    EXPECT_TRUE(popoverWidget->isVisible());
    EXPECT_EQ(shown->appeared, 1);
    EXPECT_EQ(shown->presentingViewController(), host.content);
    // The popover is shown, but the host window keeps key status.
    EXPECT_TRUE(host.window->isKeyWindow());
    const Qt::WindowFlags flags = popoverWidget->windowFlags();
    // The window type must not be Qt::Popup, and the window must refuse focus, so keyboard input
    // stays with the host.
    EXPECT_NE(flags & Qt::WindowType_Mask, Qt::Popup);
    EXPECT_TRUE(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
    // It stands above the anchor: its bottom at the anchor's top.
    const QPoint anchor = host.content->view()->mapToGlobal(QPoint(200, 300 - 151));
    // View points count up from the bottom, so the anchor's top at view y 151 sits 300 - 151 = 149
    // rows from the view's top in Qt terms. QRect::bottom() is inclusive, so bottom() + 1 is the
    // first row below the frame, and that row must be the anchor's top.
    EXPECT_EQ(popoverWidget->frameGeometry().bottom() + 1, anchor.y());

    QTest::mouseClick(popoverWidget, Qt::LeftButton, {}, QPoint(2, 2));
    QCoreApplication::processEvents();
    EXPECT_TRUE(popoverWidget->isVisible()) << "a press inside keeps it";

    // (5, 5) in the host view is outside the popover, so this press must close the transient
    // popover.
    QTest::mouseClick(host.content->view(), Qt::LeftButton, {}, QPoint(5, 5));
    QCoreApplication::processEvents();
    // Closing runs viewDidDisappear once, clears the presenter link and leaves the presenter's
    // list empty.
    EXPECT_EQ(shown->disappeared, 1);
    EXPECT_EQ(shown->presentingViewController(), nullptr);
    EXPECT_TRUE(host.content->presentedViewControllers().empty());
}

// With applicationDefined behaviour the popover stays open until the code dismisses it.
TEST(NSPopoverTest, DismissingFromThePresenterClosesIt) {
    Host host;
    auto shown = std::make_shared<Counting>();
    host.content->presentViewController(shown, {{10, 10}, {1, 1}}, host.content->view(),
                                        NSRectEdge::minX, NSPopoverBehavior::applicationDefined);
    // The press at (300, 5) lands well away from the anchor at (10, 10), so it is outside the
    // popover.
    QTest::mouseClick(host.content->view(), Qt::LeftButton, {}, QPoint(300, 5));
    QCoreApplication::processEvents();
    EXPECT_EQ(shown->disappeared, 0) << "only transient popovers close by themselves";
    shown->dismissController();
    EXPECT_EQ(shown->disappeared, 1);
    // Dismissal also releases the presented controller's window.
    EXPECT_EQ(shown->window(), nullptr);
}

TEST(NSViewControllerTest, SheetSegueAndDismissal) {
    Host host;
    std::shared_ptr<Counting> made;
    std::string prepared;
    // The source's prepare override copies the segue's identifier into the test's string through a
    // pointer. This shows that performSegue passed the segue to prepare.
    struct Source : NSViewController {
        std::string* prepared;
        void prepare(NSStoryboardSegue& segue, NSObject*) override { *prepared = segue.identifier; }
    };
    auto source = std::make_shared<Source>();
    source->prepared = &prepared;
    // The factory keeps the controller it creates in made, so the test can inspect the sheet's
    // destination afterwards.
    source->addSegue("DocumentSettingsSheet", NSViewController::SegueKind::sheet, [&] {
        made = std::make_shared<Counting>();
        return made;
    });
    // The source becomes the window's content before the segue runs, so the sheet has a window to
    // attach to.
    host.window->setContentViewController(source);
    source->performSegue("DocumentSettingsSheet");
    ASSERT_TRUE(made);
    EXPECT_EQ(prepared, "DocumentSettingsSheet");
    // The attached sheet is the destination controller's own window.
    EXPECT_EQ(host.window->attachedSheet(), made->window());
    EXPECT_EQ(made->appeared, 1);
    made->dismissController();
    EXPECT_EQ(host.window->attachedSheet(), nullptr);
    EXPECT_EQ(made->disappeared, 1);
    // After the sheet is dismissed, the host window is key again.
    EXPECT_TRUE(host.window->isKeyWindow());
}

TEST(NSWorkspaceTest, RevealFallsBackToTheFolderAndLaunchingNeedsAProgram) {
    std::vector<QString> calls;
    bool fileManagerAnswers = false;
    NSWorkspace& workspace = NSWorkspace::shared();
    // Every backend call is recorded as text. showItems answers whatever fileManagerAnswers holds,
    // which decides whether the reveal needs a fallback.
    workspace.setBackend({
        .showItems =
            [&](const QStringList& uris) {
                calls.push_back("show " + uris.join(','));
                return fileManagerAnswers;
            },
        .openUrl =
            [&](const QUrl& url) {
                calls.push_back("open " + url.toString());
                return true;
            },
        .startDetached =
            [&](const QString& program, const QStringList&) {
                calls.push_back("start " + program);
                return true;
            },
    });
    // The spaces show two encodings in the calls below: showItems receives percent-encoded URIs,
    // while the openUrl entry uses QUrl::toString(), which by default shows them decoded.
    const URL picture = URL::fileURL("/tmp/My Pictures/a b.png", false);
    // The first reveal has a file manager that does not answer, so the workspace opens the parent
    // folder instead and still reports success. The second reveal is answered, so no fallback call
    // is made.
    EXPECT_TRUE(workspace.activateFileViewerSelectingURLs({picture}));
    fileManagerAnswers = true;
    EXPECT_TRUE(workspace.activateFileViewerSelectingURLs({picture}));
    EXPECT_EQ(calls, (std::vector<QString>{"show file:///tmp/My%20Pictures/a%20b.png",
                                           "open file:///tmp/My Pictures",
                                           "show file:///tmp/My%20Pictures/a%20b.png"}));
    std::string error;
    EXPECT_FALSE(
        workspace.launchApplication(URL::fileURL("/nonexistent/Diagnostics", false), {}, &error));
    // The error message names the application by the last component of its path.
    EXPECT_EQ(error, "The application \"Diagnostics\" could not be launched.");
    // An existing program is handed to startDetached with its full path.
    EXPECT_TRUE(workspace.launchApplication(URL::fileURL("/bin/sh", false), {"-c", "true"}));
    EXPECT_EQ(calls.back(), "start /bin/sh");
    // NSWorkspace::shared() is one object for the whole process, so the recording backend must not
    // outlive this test.
    workspace.setBackend(NSWorkspace::systemBackend());
    EXPECT_FALSE(workspace.iconForContentType("image/png").isNull());
}

TEST(NSCoderAdditionsTest, RectanglesAndColoursRoundTrip) {
    // Five colours cover sRGB, calibrated RGB, calibrated white and Display P3, with both opaque
    // and translucent alpha values.
    const NSColorRef colours[] = {
        NSColor::colorWithSRGBRed(0.25, 0.5, 1, 1),
        NSColor::colorWithSRGBRed(0.1, 0.2, 0.3, 0.4),
        NSColor::colorWithCalibratedRed(0.3, 0.6, 0.9, 1),
        NSColor::colorWithCalibratedWhite(0.75, 0.5),
        NSColor::colorWithDisplayP3Red(1, 0, 0.5, 1),
    };
    KeyedArchiver archiver;
    // The rectangle uses a negative and fractional origin and a fractional height, so the round
    // trip has to keep them exactly.
    encodeRect(archiver, {{-10.5, 20}, {300, 400.25}}, "color panel frame");
    for (std::size_t i = 0; i < std::size(colours); ++i) {
        encodeColor(archiver, *colours[i], "color " + std::to_string(i));
    }
    const std::vector<std::uint8_t> data = archiver.encodedData();
    // The span only views the bytes; data keeps them alive while the unarchiver reads.
    KeyedUnarchiver unarchiver{std::span<const std::uint8_t>(data)};
    EXPECT_EQ(decodeRect(unarchiver, "color panel frame"), (CGRect{{-10.5, 20}, {300, 400.25}}));
    for (std::size_t i = 0; i < std::size(colours); ++i) {
        NSColorRef back = decodeColor(unarchiver, "color " + std::to_string(i));
        ASSERT_TRUE(back) << i;
        EXPECT_EQ(*back, *colours[i]) << i;
    }
    // A key that is absent gives an empty result without setting the unarchiver's error.
    EXPECT_FALSE(decodeColor(unarchiver, "missing"));
    EXPECT_FALSE(unarchiver.error());
    // A rectangle is no colour: nothing, and the unarchiver keeps why.
    EXPECT_FALSE(decodeColor(unarchiver, "color panel frame"));
    // Decoding the rectangle's key as a colour gives an empty result and does set the error, as
    // the comment above says.
    EXPECT_TRUE(unarchiver.error());
}

TEST(NSCoderAdditionsTest, RectangleText) {
    EXPECT_EQ(NSStringFromRect({{1, 2}, {3.5, 4}}), "{{1, 2}, {3.5, 4}}");
    // The rejected strings are: empty, a flat list, a word where a number goes, nan, a third pair,
    // and a missing comma inside a pair.
    for (const char* bad : {"", "{1, 2, 3, 4}", "{{1, 2}, {3, x}}", "{{1, 2}, {3, nan}}",
                            "{{1, 2}, {3, 4}, {5, 6}}", "{{1 2}, {3, 4}}"}) {
        EXPECT_FALSE(NSRectFromString(bad)) << bad;
    }
    // Spaces around the braces, the numbers and the commas are allowed.
    EXPECT_EQ(NSRectFromString(" {{ 1 , 2 }, {3,4}} "), (CGRect{{1, 2}, {3, 4}}));
}
