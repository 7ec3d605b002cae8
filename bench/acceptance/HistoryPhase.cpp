// A long painting session in the program's own windows, autosaves writing the
// file meanwhile: strokes of 3 to 150 samples drawn back to back on the
// benchmark's document, each as soon as the previous one has ended (or after
// BENCH_HISTORY_PAUSE_S seconds), a hundred on each of the layers 10, 8, 6, 4
// and 2 in turn as an artist goes from layer to layer (or with
// BENCH_HISTORY_LAYER=background all on the background), then every one undone
// and redone; the process's resident size after the open (the document's own),
// as the strokes go on, at its peak and after the undos and the redos, beside
// what the undo history says it holds.
#include "BenchPhases.hpp"
#include "Brushes/DrawingSettings.hpp"
#include "Canvas/LayeredCanvas.hpp"
#include "Document/Document.hpp"
#include "Document/Viewers/Viewer.hpp"
#include "Drawing/SnapshotStore.hpp"
#include "LongSession.hpp"
#include "acceptance/AppProbe.hpp"
#include "acceptance/Steps.hpp"
#include "desktop/application/NSApplication.hpp"
#include "desktop/base/NotificationCenter.hpp"
#include "desktop/undo/UndoManager.hpp"

#include <QFileDialog>
#include <QLineEdit>
#include <QTest>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <malloc.h>
#include <random>
#include <string>
#include <string_view>
#include <thread>

namespace velmora::acceptance {

namespace {

namespace fs = std::filesystem;
using bench::session::resident;

constexpr int strokes = 500;
constexpr int reportEvery = 100;
// Counted from the background as layer 1, as the layers are named.
constexpr int layersPainted[] = {10, 8, 6, 4, 2};

double mb(double bytes) {
    return bytes / 1e6;
}

// The resident size and where the process's own accounts place it, as
// "RESULT history_<name>_<what> <MB>" lines.
void report(const std::string& name) {
    const auto r = resident();
    const auto& store = SnapshotStore::shared();
    const struct mallinfo2 heap = mallinfo2();
    std::cout << "RESULT history_" << name << "_rss_mb " << mb(r.now) << "\n"
              << "RESULT history_" << name << "_peak_mb " << mb(r.peak) << "\n"
              << "RESULT history_" << name << "_in_memory_mb " << mb(double(store->bytesInMemory()))
              << "\n"
              << "RESULT history_" << name << "_in_file_mb " << mb(double(store->bytesInFile()))
              << "\n"
              << "RESULT history_" << name << "_heap_used_mb " << mb(double(heap.uordblks)) << "\n"
              << "RESULT history_" << name << "_heap_free_mb " << mb(double(heap.fordblks))
              << std::endl;
}

std::shared_ptr<Document> open(Driver& d, const fs::path& file) {
    d.step("open");
    chooseMenu(d, "File", "Open…");
    auto* dialog = qobject_cast<QFileDialog*>(waitForModal(d));
    if (!d.check(dialog != nullptr, "the open panel opens")) {
        return nullptr;
    }
    d.onMain([&] {
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        name->setFocus();
        name->selectAll();
        QTest::keyClicks(name, QString::fromStdString(file.string()));
        QTest::keyClick(name, Qt::Key_Return);
    });
    const auto document = waitForShownDocument(d, 600);
    d.check(document != nullptr, "the document opens");
    return document;
}

bool undoLocked(Driver& d, const std::shared_ptr<Document>& document) {
    return d.onMain([&] { return document->undoManager() == nullptr; });
}

// The layer the i-th stroke (from 0) goes on: the background, which covers the
// canvas, when asked (strokes there add no pixels to the document, only to its
// history), else the layers painted in turn.
std::shared_ptr<Layer> layerFor(const LayeredCanvas& canvas, int i) {
    const auto& layers = canvas.immediateLayers();
    if (const char* layer = std::getenv("BENCH_HISTORY_LAYER");
        layer != nullptr && std::string_view(layer) == "background") {
        return layers.front();
    }
    constexpr int count = int(std::size(layersPainted));
    const int number = layersPainted[std::min(i / reportEvery, count - 1)];
    return layers.at(size_t(number - 1));
}

// Waits until no save writes: figures once settled leave out an autosave's own
// memory, which the peaks take in.
void settle(Driver& d, const std::shared_ptr<Document>& document) {
    d.waitUntil([&] { return d.onMain([&] { return !document->isSaving(); }); }, 120);
}

// Sends a menu item's action `times` times; true once the undo manager can go
// no further that way.
bool sendAll(Driver& d, const std::shared_ptr<Document>& document, const char* action, int times) {
    for (int i = 0; i < times; ++i) {
        d.onMain([&] { NSApplication::shared().sendAction(action, nullptr); });
    }
    const bool undo = std::string_view(action) == "undo:";
    return d.waitUntil([&] {
        return d.onMain([&] {
            const auto manager = document->NSDocument::undoManager();
            return undo ? !manager->canUndo() : !manager->canRedo();
        });
    });
}

} // namespace

void historyPhase(Driver& d, const std::string& path) {
    d.waitUntil([] { return probe::panel("Welcome") != nullptr; }, 60);
    d.pause(1);
    // Autosaves write the file while the strokes go on.
    const double fileBytes = double(fs::file_size(path));
    const auto document = open(d, fs::path(path));
    if (!document) {
        quit(d);
        return;
    }
    d.onMain([&] { Driver::focusWindow(probe::window(*document)); });
    d.pause(3);
    d.step("paint");
    chooseTool(d, "Brush");
    d.onMain([&] {
        auto& settings = DrawingSettings::shared();
        Brush brush = settings.liveBrush();
        brush.size = float(bench::session::brushSize);
        brush.hardness = 0.6f;
        brush.opacity = 0.8f;
        brush.spacing = 0.1f;
        settings.setLiveBrush(brush);
        settings.color = NSColor::colorWithSRGBRed(0.2, 0.4, 0.8, 1);
    });
    d.pause(1);
    malloc_trim(0);
    const double opened = resident().now;
    bench::session::resetPeak();
    report("open");

    // When the peak came: the stroke being drawn, sampled every 10 ms; and the
    // autosaves, each a new file in the document's place.
    std::atomic<int> drawing{0};
    std::atomic<bool> sampling{true};
    double peakSeen = 0;
    int peakAt = 0;
    int autosaves = 0;
    std::thread sampler([&] {
        std::error_code error;
        auto written = fs::last_write_time(path, error);
        while (sampling) {
            const double now = resident().now;
            if (now > peakSeen) {
                peakSeen = now;
                peakAt = drawing;
            }
            if (const auto time = fs::last_write_time(path, error); !error && time != written) {
                written = time;
                ++autosaves;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const QTransform toWidget = canvasToWidget(d, document);
    Viewer* view = d.onMain([&] { return probe::viewer(*document); });
    const QPointingDevice* pen = Driver::pen();
    std::mt19937 random(bench::session::seed);
    const char* pauseAsked = std::getenv("BENCH_HISTORY_PAUSE_S");
    const double pause = pauseAsked != nullptr ? std::atof(pauseAsked) : 0;
    std::atomic<int> entries{0};
    const auto observer = d.onMain([&] {
        return NotificationCenter::defaultCenter().addObserver(
            UndoManager::didCloseUndoGroupNotification, document->NSDocument::undoManager().get(),
            std::nullopt, [&](const Notification&) { ++entries; });
    });
    const auto started = std::chrono::steady_clock::now();
    for (int i = 1; i <= strokes; ++i) {
        drawing = i;
        d.onMain([&] {
            const auto canvas = document->layeredCanvas();
            if (const auto layer = layerFor(*canvas, i - 1); canvas->activeLayer() != layer) {
                canvas->setActiveLayer(layer);
            }
        });
        const auto path = bench::session::strokePath(random, bench::session::brushSize / 2);
        d.onMain([&] { Driver::proximity(view, pen, true); });
        for (const CGPoint& p : path.points) {
            d.onMain([&] {
                Driver::tablet(view, toWidget.map(QPointF(p.x, p.y)), Qt::LeftButton, 0.8, pen);
            });
        }
        d.onMain([&] {
            Driver::tablet(view, toWidget.map(QPointF(path.points.back().x, path.points.back().y)),
                           Qt::NoButton, 0, pen);
            Driver::proximity(view, pen, false);
        });
        // The next stroke as soon as this one has ended (its undo entry made: the
        // lock alone may be free before the stroke's first frame), or after the
        // pause asked for.
        if (!d.waitUntil([&] { return entries >= i && !undoLocked(d, document); }, 120)) {
            d.check(false, "stroke " + std::to_string(i) + " ends");
        }
        if (pause > 0) {
            d.pause(pause);
        }
        if (i % reportEvery == 0) {
            report(std::to_string(i));
        }
    }
    const double painting =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    d.onMain([&] { NotificationCenter::defaultCenter().removeObserver(observer); });
    // Every stroke's snapshots kept, and those beyond the budget moved.
    d.check(d.waitUntil([] { return SnapshotStore::shared()->count() >= 2 * strokes; }, 300),
            "every stroke's snapshots are kept");
    SnapshotStore::shared()->waitForMoves();
    d.pause(2);
    settle(d, document);
    const auto end = resident();
    sampling = false;
    sampler.join();
    std::cout << "RESULT history_peak_at_stroke " << peakAt << std::endl;
    report("end");

    for (const std::string step : {"undo", "redo"}) {
        d.step(step);
        bench::session::resetPeak();
        d.check(sendAll(d, document, (step + ":").c_str(), strokes), "every stroke " + step + "ne");
        d.pause(3);
        settle(d, document);
        report(step + "ne");
    }
    const double limit = double(SnapshotStore::historyLimit());
    std::cout << "RESULT history_strokes " << strokes << "\n"
              << "RESULT history_pause_s " << pause << "\n"
              << "RESULT history_file_mb " << mb(fileBytes) << "\n"
              << "RESULT history_file_end_mb " << mb(double(fs::file_size(path))) << "\n"
              << "RESULT history_stroke_ms " << 1000 * painting / strokes << "\n"
              << "RESULT history_autosaves " << autosaves << "\n"
              << "RESULT history_limit_mb " << mb(limit) << "\n"
              << "RESULT history_document_mb " << mb(opened) << "\n"
              << "RESULT history_beyond_document_mb " << mb(end.now - opened) << "\n"
              << "RESULT history_beyond_document_peak_mb " << mb(end.peak - opened) << "\n"
              << "RESULT history_peak_to_limit " << (end.peak - opened) / limit << std::endl;
    d.onMain([&] { document->NSDocument::undoManager()->removeAllActions(); });
    quit(d);
}

} // namespace velmora::acceptance
