/*
 * Tests MTKViewHostWidget, which shows an MTKView's presented drawables inside a Qt widget. The
 * fixture makes a paused view on one shared device with synchronous command execution, sets
 * PatternDelegate on it, and hosts it in a 7x5 widget whose frame-painted hook records drawable
 * IDs. Each test then draws with view->draw() and pumps Qt's loop itself. BandsDelegate keeps a
 * reference picture and uploads only changed rows, so partial repaints can be checked against it
 * pixel by pixel. The remaining tests check device-pixel sizing, cross-thread presenting,
 * newest-frame-wins, the unpaused loop and drop filtering.
 */
#include "desktop/base/QtMainQueue.hpp"
#include "desktop/windows/MTKViewHostWidget.hpp"
#include "foundation/MainQueue.hpp"
#include "gpu/CAMetalDrawable.hpp"
#include "gpu/MTLDevice.hpp"

#include <QBackingStore>
#include <QCoreApplication>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QMimeData>
#include <QPaintEvent>
#include <QPixmap>
#include <QScreen>
#include <QUrl>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <thread>
#include <utility>

using namespace velmora;

namespace {

// Created on the first call and kept in a function-local static, so every test in the process
// shares one device.
std::shared_ptr<MTLDevice> device() {
    static const auto d = MTLCreateSystemDefaultDevice();
    return d;
}

// Fills each frame with a picture that tells every pixel apart (BGRA bytes).
class PatternDelegate : public MTKViewDelegate {
public:
    void mtkView(MTKView&, CGSize) override {}
    // Returns without drawing when the view hands out no drawable. Otherwise every pixel of the
    // texture is written, and the frame count enters the first byte, so consecutive frames differ.
    void draw(MTKView& view) override {
        const auto drawable = view.currentDrawable();
        if (drawable == nullptr) {
            return;
        }
        const auto& t = drawable->texture();
        std::vector<uint8_t> bytes(size_t(t->width() * t->height() * 4));
        for (int64_t y = 0; y < t->height(); ++y) {
            for (int64_t x = 0; x < t->width(); ++x) {
                uint8_t* p = &bytes[size_t((y * t->width() + x) * 4)];
                p[0] = uint8_t(x * 13 + frame);
                p[1] = uint8_t(y * 29);
                p[2] = uint8_t(x * y + 7);
                p[3] = 255;
            }
        }
        // Uploads the whole texture at mip level 0, with one row of BGRA bytes as the stride.
        t->replaceRegion(MTLRegionMake2D(0, 0, t->width(), t->height()), 0, bytes.data(),
                         t->width() * 4);
        // With holdBack set, the drawable is kept unpresented, so a test can present it later
        // itself, for example from another thread.
        if (holdBack) {
            held = drawable;
        } else {
            drawable->present();
        }
        // Counts every draw that got a drawable, whether it was presented or held.
        ++frame;
    }
    int frame = 0;
    bool holdBack = false;
    std::shared_ptr<CAMetalDrawable> held;
};

class MTKViewHostWidgetTest : public ::testing::Test {
protected:
    void SetUp() override {
        // In this mode the host is told of a present on the presenting thread, which the
        // cross-thread tests rely on.
        device()->setSynchronousCommandExecution(true);
        view = MTKView::make(device());
        // While paused, frames come only from explicit view->draw() calls. Only the unpaused test
        // lets the view draw by itself.
        view->setPaused(true);
        view->setDelegate(delegate);
        widget = std::make_unique<MTKViewHostWidget>(view);
        widget->resize(7, 5);
        widget->setFramePaintedHook(
            [this](uint64_t id, std::chrono::steady_clock::time_point) { painted.push_back(id); });
        widget->show();
    }
    void TearDown() override {
        // The widget goes before the view, and queued work is drained before synchronous execution
        // is turned off for the next test.
        widget = nullptr;
        view = nullptr;
        MainQueue::runUntilIdle();
        device()->setSynchronousCommandExecution(false);
    }

    std::shared_ptr<PatternDelegate> delegate = std::make_shared<PatternDelegate>();
    std::shared_ptr<MTKView> view;
    std::unique_ptr<MTKViewHostWidget> widget;
    std::vector<uint64_t> painted;
};

// A drag-and-drop receiver that answers copy and notes the drops.
class DropTarget : public MTKViewHostWidget {
public:
    using MTKViewHostWidget::MTKViewHostWidget;
    int asked = 0;
    std::vector<std::string> dropped;

protected:
    // Counts only the enter events that reach this override. The drop test expects one, so the
    // host filters out unregistered types before asking.
    NSDragOperation draggingEntered(const NSDraggingInfo&) override {
        ++asked;
        return NSDragOperation::copy;
    }
    bool performDragOperation(const NSDraggingInfo& info) override {
        // Keeps only the last path component of each dropped file URL.
        for (const auto& url : info.draggingPasteboard().fileURLs()) {
            dropped.push_back(url.lastPathComponent());
        }
        return true;
    }
};

// A picture whose rows change band by band, drawn as a canvas view draws it:
// each drawable gets only the rows changed since it was last drawn, the whole
// picture the first time.
class BandsDelegate : public MTKViewDelegate {
public:
    void mtkView(MTKView&, CGSize) override {}
    void draw(MTKView& view) override {
        const auto drawable = view.currentDrawable();
        // Unlike PatternDelegate, this assumes the view always supplies a drawable.
        const auto& t = drawable->texture();
        // The first draw sizes the picture to the texture and records the whole picture as change
        // 0.
        if (picture.empty()) {
            picture.assign(size_t(t->width() * t->height() * 4), 0);
            changeRows(0, t->height());
        }
        // Maps each texture to how many changes it already holds. A texture seen for the first
        // time starts at 0.
        auto& drawnAt = drawn[t.get()];
        int64_t y0 = t->height(), y1 = 0;
        // Unions the row ranges of the changes this texture has not yet received. For changes
        // [(0,h),(5,7),(10,12)] with drawnAt 1, this gives y0 5 and y1 12.
        for (size_t change = drawnAt; change < changes.size(); ++change) {
            y0 = std::min(y0, changes[change].first);
            y1 = std::max(y1, changes[change].second);
        }
        // A texture that was never drawn holds nothing yet, so it gets the whole picture, whatever
        // the changes say.
        if (drawnAt == 0) {
            y0 = 0, y1 = t->height();
        }
        // When nothing changed, y1 stays 0 and y0 stays the height, so nothing is uploaded, but
        // the drawable is still presented.
        if (y1 > y0) {
            // The source pointer starts at row y0, so only rows y0 up to y1 are copied into the
            // same rows of the texture.
            t->replaceRegion(MTLRegionMake2D(0, y0, t->width(), y1 - y0), 0,
                             picture.data() + y0 * t->width() * 4, t->width() * 4);
        }
        drawnAt = changes.size();
        drawable->present();
    }
    // The picture's rows [y0, y1) take new colours.
    void changeRows(int64_t y0, int64_t y1) {
        // Derives the width from the picture size and rows, so rows must already equal the texture
        // height. For a 32 by 24 picture, 3072 bytes / 4 / 24 gives 32.
        const int64_t width = int64_t(picture.size()) / 4 / rows;
        for (int64_t y = y0; y < y1; ++y) {
            for (int64_t x = 0; x < width; ++x) {
                uint8_t* p = &picture[size_t((y * width + x) * 4)];
                // The colours depend on the number of changes, so rewritten rows differ from what
                // they held before.
                p[0] = uint8_t(x * 13 + 5 * changes.size());
                p[1] = uint8_t(y * 29 + changes.size());
                p[2] = uint8_t(x * y + 7);
                p[3] = 255;
            }
        }
        changes.emplace_back(y0, y1);
    }
    int64_t rows = 0;
    std::vector<uint8_t> picture; // BGRA, top row first
    std::vector<std::pair<int64_t, int64_t>> changes;
    // Keyed by texture address, because the view cycles through several drawables that each lag
    // behind by different amounts.
    std::map<const MTLTexture*, size_t> drawn;
};

// Notes what each paint was asked to cover.
class PaintRecorder : public MTKViewHostWidget {
public:
    using MTKViewHostWidget::MTKViewHostWidget;
    std::vector<QRect> painted;

protected:
    void paintEvent(QPaintEvent* event) override {
        // Records the area each paint was asked to cover before the base class paints it.
        painted.push_back(event->rect());
        MTKViewHostWidget::paintEvent(event);
    }
};

} // namespace

// Frames that change a few rows repaint only those rows, a frame that changes
// nothing paints nothing but still counts as shown, and the widget always
// shows exactly the newest picture as the drawables take turns.
TEST_F(MTKViewHostWidgetTest, FramesRepaintOnlyTheRowsTheyChanged) {
    const auto bands = std::make_shared<BandsDelegate>();
    // The fixture's widget is dropped, so the recorder is the only host of the view.
    view->setDelegate(bands);
    widget = nullptr;
    auto recorder = std::make_unique<PaintRecorder>(view);
    recorder->resize(16, 12);
    recorder->show();
    for (int i = 0; i < 3; ++i) {
        // Lets the show and resize settle before the device-pixel size is read.
        QCoreApplication::processEvents();
    }
    const qreal ratio = recorder->devicePixelRatioF();
    // The expected size in device pixels. At ratio 1.5, for example, this is 24 by 18.
    const int64_t width = std::lround(16 * ratio), height = std::lround(12 * ratio);
    bands->rows = height;
    std::vector<uint64_t> shown;
    recorder->setFramePaintedHook(
        [&](uint64_t id, std::chrono::steady_clock::time_point) { shown.push_back(id); });
    // Compares every grabbed pixel with the reference picture, swapping its BGRA bytes into Qt's
    // RGB order.
    const auto showsThePicture = [&] {
        const QImage grabbed = recorder->grab().toImage().convertToFormat(QImage::Format_RGB32);
        if (grabbed.width() != width || grabbed.height() != height) {
            return false;
        }
        for (int y = 0; y < grabbed.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(grabbed.constScanLine(y));
            for (int x = 0; x < grabbed.width(); ++x) {
                const uint8_t* p = &bands->picture[size_t((y * width + x) * 4)];
                if (line[x] != qRgb(p[2], p[1], p[0])) {
                    return false;
                }
            }
        }
        return true;
    };
    // Whole pictures until every drawable has been shown once; then bands.
    for (int frame = 0; frame < 18; ++frame) {
        SCOPED_TRACE(frame);
        // Frames 1 and 2, then 6 to 8 and 12 to 14, each change two rows. At frame 7, for example,
        // y0 is 35 mod (height - 2).
        if (frame > 0 && frame % 6 < 3) {
            const int64_t y0 = (frame * 5) % (height - 2);
            bands->changeRows(y0, y0 + 2);
        }
        recorder->painted.clear();
        view->draw();
        QCoreApplication::processEvents();
        ASSERT_FALSE(shown.empty());
        // IDs count up by one per draw, so frame n must show drawable n + 1.
        EXPECT_EQ(shown.back(), uint64_t(frame + 1));
        if (frame >= 6 && frame % 6 == 5) {
            // Three frames without a change: every drawable has caught up.
            EXPECT_TRUE(recorder->painted.empty()) << "nothing changed";
        } else if (frame >= 6 && frame % 6 < 3) {
            // A changed frame must repaint something, but only the changed rows, not the full
            // height.
            ASSERT_FALSE(recorder->painted.empty());
            for (const QRect& r : recorder->painted) {
                // The rows of the last few changes, one drawable being a few frames behind.
                EXPECT_LT(r.height() * ratio, height) << "only the changed rows";
            }
        }
        EXPECT_TRUE(showsThePicture()); // grabbing paints the whole widget again
    }
}

// The window's own image, which the repaint manager hands to the screen, holds
// each frame where the view lies in it, also for a frame that changed a few rows.
TEST_F(MTKViewHostWidgetTest, TheWindowsImageHoldsEachFrameWhereTheViewLies) {
    const auto bands = std::make_shared<BandsDelegate>();
    view->setDelegate(bands);
    widget = nullptr;
    // Placing the host at (5,3) inside a larger window checks that frames land at that offset in
    // the window's image, not at its origin.
    QWidget window;
    window.resize(30, 20);
    auto* host = new MTKViewHostWidget(view, &window);
    host->setGeometry(5, 3, 16, 12);
    window.show();
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
    }
    const qreal ratio = host->devicePixelRatioF();
    const int64_t width = std::lround(16 * ratio), height = std::lround(12 * ratio);
    bands->rows = height;
    for (int frame = 0; frame < 6; ++frame) {
        SCOPED_TRACE(frame);
        // From frame 4 on, each frame changes two rows starting at its own index: rows 4 to 5,
        // then 5 to 6.
        if (frame > 3) {
            bands->changeRows(frame, frame + 2);
        }
        view->draw();
        QCoreApplication::processEvents();
        // Asserted because the pixel check needs the backing store's paint device to be a QImage.
        const auto* image = dynamic_cast<QImage*>(window.backingStore()->paintDevice());
        ASSERT_NE(image, nullptr);
        int wrong = 0;
        // Each row is read at the host's offset, 3 device pixels times the ratio down and 5
        // across, and mismatches are counted instead of failing at the first one.
        for (int64_t y = 0; y < height; ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(
                image->constScanLine(int(std::lround(3 * ratio) + y)));
            for (int64_t x = 0; x < width; ++x) {
                const uint8_t* p = &bands->picture[size_t((y * width + x) * 4)];
                wrong += line[std::lround(5 * ratio) + x] != qRgb(p[2], p[1], p[0]) ? 1 : 0;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(MTKViewHostWidgetTest, ViewTakesBoundsDrawableSizeAndTheScreensRefresh) {
    const qreal ratio = widget->devicePixelRatioF();
    if (const char* factor = std::getenv("QT_SCALE_FACTOR")) {
        // When Qt's scale factor is forced from the environment, the widget's ratio must equal it.
        EXPECT_DOUBLE_EQ(ratio, std::atof(factor));
    }
    widget->resize(9, 4);
    EXPECT_EQ(view->boundsSize(), (CGSize{9, 4}));
    // The drawable size is the bounds times the ratio, rounded. At ratio 1.25, 9 by 4 becomes 11
    // by 5.
    EXPECT_EQ(view->drawableSize(), (CGSize{std::round(9 * ratio), std::round(4 * ratio)}));
    // The view's frame rate follows the widget's screen, rounded to a whole number.
    EXPECT_EQ(view->preferredFramesPerSecond(), int(std::lround(widget->screen()->refreshRate())));
}

TEST_F(MTKViewHostWidgetTest, DrawableIsShownPixelForPixelInDevicePixels) {
    view->draw();
    QCoreApplication::processEvents();
    ASSERT_NE(widget->shownDrawable(), nullptr);
    // A single draw is painted exactly once, as drawable 1.
    EXPECT_EQ(painted, std::vector<uint64_t>{1});

    const QImage grabbed = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The grab is checked against the shown drawable's own texture, so every device pixel must
    // match one to one.
    const auto contents = widget->shownDrawable()->texture()->contentsForReading();
    ASSERT_EQ(grabbed.width(), contents.width);
    ASSERT_EQ(grabbed.height(), contents.height);
    for (int y = 0; y < grabbed.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(grabbed.constScanLine(y));
        for (int x = 0; x < grabbed.width(); ++x) {
            const uint8_t* p = contents.row(y) + x * 4;
            ASSERT_EQ(line[x], qRgb(p[2], p[1], p[0])) << x << "," << y;
        }
    }
}

TEST_F(MTKViewHostWidgetTest, PresentingOnlyPostsAndTheNewestFrameWins) {
    delegate->holdBack = true;
    view->draw();
    delegate->holdBack = false;
    // Presents the held drawable 1 off the main thread, and joins before any events run.
    std::thread gpu([&] {
        // In the synchronous mode the host is told on the presenting thread.
        delegate->held->present();
        delegate->held = nullptr;
    });
    gpu.join();
    // Presenting only posts, so nothing is shown until Qt's events are processed.
    EXPECT_EQ(widget->shownDrawable(), nullptr);
    // Drawable 2 is posted too, while drawable 1 is still waiting.
    view->draw();
    EXPECT_EQ(widget->shownDrawable(), nullptr);
    // One round of events shows only the newest frame: 2 is painted and 1 never is.
    QCoreApplication::processEvents();
    ASSERT_NE(widget->shownDrawable(), nullptr);
    EXPECT_EQ(widget->shownDrawable()->drawableID(), 2u);
    EXPECT_EQ(painted, std::vector<uint64_t>{2});
    // The superseded drawable 1 was handed back, leaving only the shown one in use.
    EXPECT_EQ(view->drawablesInUse(), 1u) << "a frame replaced before it was shown goes back";
}

// A frame presented on another thread reaches the main thread through Qt's
// queue, whose locks a thread checker cannot see: what the presenting thread
// hands over is ordered by a lock of ours all the same. The relaxed flag and
// the direct delivery of posted events add no ordering of their own.
TEST_F(MTKViewHostWidgetTest, AFramePresentedOnAnotherThreadIsShown) {
    delegate->holdBack = true;
    view->draw();
    delegate->holdBack = false;
    const auto held = std::exchange(delegate->held, nullptr);
    std::atomic<bool> presented{false};
    std::thread gpu([held, &presented] {
        held->present();
        presented.store(true, std::memory_order_relaxed);
    });
    // Spins until present has returned on the other thread, so the post exists before it is
    // delivered.
    while (!presented.load(std::memory_order_relaxed)) {
        std::this_thread::yield();
    }
    // Delivers the posted event here on the main thread, possibly before the presenting thread has
    // finished.
    QCoreApplication::sendPostedEvents();
    gpu.join();
    QCoreApplication::processEvents(); // the repaint it asked for
    ASSERT_NE(widget->shownDrawable(), nullptr);
    EXPECT_EQ(widget->shownDrawable()->drawableID(), 1u);
    EXPECT_EQ(painted, std::vector<uint64_t>{1});
}

TEST_F(MTKViewHostWidgetTest, AnUnpausedViewIsDrawnAndShownFromQtsLoop) {
    // Binds the main queue to Qt's loop so the unpaused view's draws run from processEvents.
    // Unbinding afterwards restores manual drawing for the tests that follow.
    QtMainQueue::bind();
    view->setPaused(false);
    QElapsedTimer clock;
    clock.start();
    // Waits up to 10 s, in slices of 50 ms, for three painted frames.
    while (painted.size() < 3 && clock.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    view->setPaused(true);
    QtMainQueue::unbind();
    ASSERT_GE(painted.size(), 3u);
    // Later paints carry higher drawable IDs.
    EXPECT_LT(painted[0], painted[2]) << "newer frames replace older ones";
}

TEST_F(MTKViewHostWidgetTest, DropsOfferingNoRegisteredTypeAreNotOffered) {
    DropTarget target(view);
    target.resize(10, 10);
    QMimeData text;
    text.setText("words");
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile("/tmp/picture.png")});
    // Only file URLs are registered, so the text-only drag is never offered to draggingEntered.
    target.registerForDraggedTypes({NSPasteboardTypeFileURL});
    for (QMimeData* data : {&text, &files}) {
        QDragEnterEvent enter(QPoint(2, 2), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&target, &enter);
        QDropEvent drop(QPointF(2, 2), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&target, &drop);
        // Only the drop that carries files is accepted.
        EXPECT_EQ(drop.isAccepted(), data == &files);
    }
    EXPECT_EQ(target.asked, 1);
    EXPECT_EQ(target.dropped, std::vector<std::string>{"picture.png"});
}
