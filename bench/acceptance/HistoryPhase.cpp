// A long painting session in the program's own windows: strokes of 3 to 150
// samples drawn back to back on the benchmark's document, each as soon as the
// previous one has ended (or after BENCH_HISTORY_PAUSE_S seconds), on the
// layer active once opened (or with BENCH_HISTORY_LAYER=background on the
// background), then every one undone; the process's resident size after the
// open (the document's own), as the strokes go on, at its peak and after the
// undos, beside what the undo history says it holds.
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
        // The layer active once opened (the topmost) unless asked for the
        // background, which covers the canvas: strokes there add no pixels to
        // the document, only to its history.
        if (const char* layer = std::getenv("BENCH_HISTORY_LAYER");
            layer != nullptr && std::string_view(layer) == "background") {
            const auto canvas = document->layeredCanvas();
            canvas->setActiveLayer(canvas->immediateLayers().front());
        }
    });
    d.pause(1);
    malloc_trim(0);
    const double opened = resident().now;
    bench::session::resetPeak();
    report("open");

    // When the peak came: the stroke being drawn, sampled every 10 ms.
    std::atomic<int> drawing{0};
    std::atomic<bool> sampling{true};
    double peakSeen = 0;
    int peakAt = 0;
    std::thread sampler([&] {
        while (sampling) {
            const double now = resident().now;
            if (now > peakSeen) {
                peakSeen = now;
                peakAt = drawing;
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
    const auto started = std::chrono::steady_clock::now();
    for (int i = 1; i <= strokes; ++i) {
        drawing = i;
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
        // The next stroke as soon as this one has ended, or after the pause asked for.
        d.waitUntil([&] { return !undoLocked(d, document); }, 120);
        if (pause > 0) {
            d.pause(pause);
        }
        if (i % reportEvery == 0) {
            report(std::to_string(i));
        }
    }
    const double painting =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Every stroke's snapshots kept, and those beyond the budget moved.
    d.check(d.waitUntil([] { return SnapshotStore::shared()->count() >= 2 * strokes; }, 300),
            "every stroke's snapshots are kept");
    SnapshotStore::shared()->waitForMoves();
    d.pause(2);
    const auto end = resident();
    sampling = false;
    sampler.join();
    std::cout << "RESULT history_peak_at_stroke " << peakAt << std::endl;
    report("end");

    d.step("undo");
    bench::session::resetPeak();
    for (int i = 0; i < strokes; ++i) {
        d.onMain([] { NSApplication::shared().sendAction("undo:", nullptr); });
    }
    d.check(d.waitUntil([&] {
        return d.onMain([&] { return !document->NSDocument::undoManager()->canUndo(); });
    }),
            "every stroke undone");
    d.pause(3);
    report("undone");
    const double limit = double(SnapshotStore::historyLimit());
    std::cout << "RESULT history_strokes " << strokes << "\n"
              << "RESULT history_pause_s " << pause << "\n"
              << "RESULT history_file_mb " << mb(fileBytes) << "\n"
              << "RESULT history_stroke_ms " << 1000 * painting / strokes << "\n"
              << "RESULT history_limit_mb " << mb(limit) << "\n"
              << "RESULT history_document_mb " << mb(opened) << "\n"
              << "RESULT history_beyond_document_mb " << mb(end.now - opened) << "\n"
              << "RESULT history_beyond_document_peak_mb " << mb(end.peak - opened) << "\n"
              << "RESULT history_peak_to_limit " << (end.peak - opened) / limit << std::endl;
    d.onMain([&] { document->NSDocument::undoManager()->removeAllActions(); });
    quit(d);
}

} // namespace velmora::acceptance
