// The next launch: what the session left is back, and bad files are turned
// away one alert each, the program and its open documents untouched.
#include "Brushes/DrawingSettings.hpp"
#include "Canvas/Layer.hpp"
#include "Canvas/LayeredCanvas.hpp"
#include "Document/Document.hpp"
#include "Document/Viewers/Viewer.hpp"
#include "acceptance/CanvasChecks.hpp"
#include "acceptance/Phases.hpp"
#include "acceptance/Steps.hpp"
#include "graphics/NSColor.hpp"

#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <qpa/qplatformdrag.h>
#include <qpa/qwindowsysteminterface.h>
#include <random>
#include <sstream>

namespace velmora::acceptance {

namespace fs = std::filesystem;

// Tool, colour, brush and panel frames, one line each.
std::string interfaceState() {
    // Written by the session and compared, as text, at the next launch. Each colour component is
    // scaled to 0–255 and rounded, so 0.5 becomes 128. A missing panel prints an empty rectangle,
    // 0 0 0 0.
    std::ostringstream out;
    const DrawingSettings& settings = DrawingSettings::shared();
    out << "tool " << int(settings.persistentTool()) << "\n";
    const auto& color = settings.color;
    out << "color " << std::lround(color->redComponent() * 255) << " "
        << std::lround(color->greenComponent() * 255) << " "
        << std::lround(color->blueComponent() * 255) << "\n";
    const Brush brush = settings.liveBrush();
    out << "brush " << brush.name << " " << brush.size << "\n";
    // The fixed order of panels lets two states be compared as whole strings.
    for (const char* title : {"Brush Presets", "Tool Settings", "Tools", "Layers"}) {
        QWidget* panel = probe::panel(title);
        const QRect frame = panel ? panel->frameGeometry() : QRect();
        out << "panel " << title << " " << frame.x() << " " << frame.y() << " " << frame.width()
            << " " << frame.height() << "\n";
    }
    return out.str();
}

namespace {

// A file that is missing reads as an empty string; relaunchPhase rejects that case explicitly.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Binary mode writes the bytes unchanged, which the truncated and damaged copies rely on.
void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// File > Open…, the path typed into the panel.
void openFile(Driver& d, const fs::path& file) {
    chooseMenu(d, "File", "Open…");
    auto* dialog = qobject_cast<QFileDialog*>(waitForModal(d));
    if (!d.check(dialog != nullptr, "the open panel opens")) {
        return;
    }
    d.onMain([&] {
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        if (name != nullptr) {
            name->setFocus();
            name->selectAll();
            QTest::keyClicks(name, QString::fromStdString(file.string()));
            QTest::keyClick(name, Qt::Key_Return);
        }
    });
    // The open panel stops being the top modal when it closes or when an alert or question comes
    // up over it; either way, the caller then looks at what followed.
    d.waitUntil([&] { return Driver::activeModal() != dialog; });
}

struct Alert {
    std::string message;
    std::string informative;
};

// The alert on top, answered with OK; then no second one may follow.
std::optional<Alert> takeAlert(Driver& d, const std::string& shot) {
    // The condition stores the box as it polls, so box holds the alert that was found, or stays
    // null after 10 seconds.
    QMessageBox* box = nullptr;
    d.waitUntil(
        [&] { return (box = qobject_cast<QMessageBox*>(Driver::activeModal())) != nullptr; }, 10);
    if (box == nullptr) {
        return std::nullopt;
    }
    d.screenshot(shot);
    const Alert alert = d.onMain([&] {
        return Alert{box->text().toStdString(), box->informativeText().toStdString()};
    });
    clickInModal(d, "OK");
    // Waiting for the box to go, then pausing a second, gives a second alert time to appear before
    // the check for none.
    d.waitUntil([&] { return Driver::activeModal() != box; });
    d.pause(1.0);
    d.check(d.onMain([] { return Driver::activeModal() == nullptr; }), "no second alert follows");
    return alert;
}

} // namespace

void relaunchPhase(Driver& d) {
    d.step("relaunch");
    d.check(d.onMain([] { return probe::documents().empty() && probe::panel("Welcome"); }),
            "the welcome window and no document");
    // Saved by the session phase; compared whole with the state read now on the main thread.
    const std::string saved = readFile(d.work() / "interface-state.txt");
    const std::string now = d.onMain([] { return interfaceState(); });
    d.check(!saved.empty() && now == saved,
            "brush, tool, colour and panel frames are as the session left them:\n" + now +
                "--- left:\n" + saved);
    d.screenshot("relaunched");

    d.step("bad-input");
    const fs::path painting = d.work() / "Painting.velmora";
    openFile(d, painting);
    std::shared_ptr<Document> open;
    // The first document counts only once it has a canvas and a visible viewer, not merely once it
    // exists.
    d.waitUntil([&] {
        const auto all = probe::documents();
        open = all.empty() ? nullptr : all.front();
        return open && open->layeredCanvas() && probe::viewer(*open) &&
               probe::viewer(*open)->isVisible();
    });
    if (!d.check(open != nullptr, "the painting opens")) {
        quit(d);
        return;
    }
    d.onMain([&] { Driver::focusWindow(probe::window(*open)); });
    d.pause(0.5);
    openedCanvasChecks(d, open);
    d.step("bad-input");
    // Kept so that, after every bad file, the open painting's pixels can be compared with their
    // state before.
    const Picture before = d.onMain([&] { return probe::flattened(*open); });

    const std::string native = readFile(painting);
    // Keeps the first half of the file's bytes, rounded down: a 1001-byte file leaves 500.
    writeFile(d.work() / "Truncated.velmora", native.substr(0, native.size() / 2));
    // The fixed seed makes the 4096 noise bytes the same on every run; each draw keeps only its
    // low byte.
    std::mt19937 random(25);
    std::string noise(4096, '\0');
    for (char& c : noise) {
        c = char(random());
    }
    writeFile(d.work() / "Noise.velmora", noise);
    // A patch whose stored image no longer starts as a TIFF.
    std::string damaged = native;
    // The search string is built with an explicit length because it holds a zero byte; only the
    // first match is found and changed.
    const std::size_t tiff = damaged.find(std::string("II*\0", 4));
    d.check(tiff != std::string::npos, "the painting holds a TIFF patch");
    if (tiff != std::string::npos) {
        damaged.replace(tiff, 2, "XX");
    }
    writeFile(d.work() / "Damaged.velmora", damaged);
    // One exit code is shared by every convert call below, each checked right after its own call.
    int made = 0;
    Driver::run("convert",
                {"-size", "9000x10", "xc:red", "PNG24:" + (d.work() / "Wide.png").string()}, &made);
    d.check(made == 0, "ImageMagick made a 9000 × 10 PNG");
    Driver::run("convert",
                {"-size", "64x64", "gradient:red-blue", "-depth", "16", "-type", "TrueColor",
                 (d.work() / "Deep.tiff").string()},
                &made);
    d.check(made == 0, "ImageMagick made a 16-bit TIFF");

    // An empty informative prefix matches any text, because every string starts with the empty
    // one.
    struct Case {
        const char* file;
        std::string message;
        std::string informative; // the start of it; empty: any
    };
    // Never the parser's own words.
    const std::string unsupported = "This document format is not supported.";
    const std::string supported =
        "Supported formats are TIFF, JPEG, PNG, GIF, BMP and Velmora document.";
    const Case cases[] = {
        {"Truncated.velmora", unsupported, supported},
        {"Noise.velmora", unsupported, supported},
        {"Damaged.velmora", unsupported, supported},
        {"Wide.png", "Unsupported image size.",
         "Maximum image size on both dimensions is 8000 pixels but your image is "},
        {"Deep.tiff", "Unsupported pixel format.",
         "Only RGB 8 bits images are supported but the given image is "},
    };
    // Each bad file must bring exactly one alert, with the expected wording, and must leave the
    // painting as the only open document.
    for (const Case& bad : cases) {
        openFile(d, d.work() / bad.file);
        const auto alert = takeAlert(d, std::string("alert-") + bad.file);
        if (!d.check(alert.has_value(), std::string(bad.file) + " shows an alert")) {
            continue;
        }
        d.check(!alert->message.empty() && (bad.message.empty() || alert->message == bad.message) &&
                    alert->informative.starts_with(bad.informative),
                std::string(bad.file) + " is explained: \"" + alert->message + "\" / \"" +
                    alert->informative + "\"");
        d.check(d.onMain([] { return probe::documents().size(); }) == 1,
                std::string("no document is left open for ") + bad.file);
    }
    d.check(d.onMain([&] { return probe::flattened(*open); }) == before,
            "the open painting is untouched");
    // The screenshot must agree with the picture kept before the bad files by more than 0.9.
    d.check(screenAgreement(d, open, d.screenshot("after-bad-input"), before) > 0.9,
            "and still shown");

    d.step("gif");
    const fs::path gifFile = d.work() / "Small.gif";
    Driver::run("convert", {"-size", "40x30", "xc:green", "GIF:" + gifFile.string()}, &made);
    d.check(made == 0, "ImageMagick made a GIF");
    openFile(d, gifFile);
    std::shared_ptr<Document> gif;
    // Any document other than the painting that has a canvas is taken to be the GIF.
    d.waitUntil([&] {
        for (const auto& document : probe::documents()) {
            if (document != open && document->layeredCanvas()) {
                gif = document;
            }
        }
        return gif != nullptr;
    });
    if (d.check(gif != nullptr, "a GIF opens without a question, as a canvas")) {
        const MTLSize size = d.onMain([&] { return gif->layeredCanvas()->size(); });
        d.check(size.width == 40 && size.height == 30, "the GIF's canvas is 40 × 30");
        d.screenshot("gif-opened");
        d.onMain([&] { Driver::focusWindow(probe::window(*gif)); });
        chooseMenu(d, "File", "Close");
        // Don't Save is clicked only if a question comes up within five seconds.
        if (waitForModal(d, 5) != nullptr) {
            clickInModal(d, "Don't Save");
        }
        d.waitUntil([&] { return probe::documents().size() == 1; });
        d.check(d.onMain([] { return probe::documents().size(); }) == 1, "the GIF closes");
        // Drops the driver's own reference to the closed document.
        gif = nullptr;
    }
    d.onMain([&] { Driver::focusWindow(probe::window(*open)); });
    d.pause(0.5);

    d.step("drop");
    const fs::path dropped = d.work() / "Dropped.png";
    Driver::run("convert", {"-size", "64x48", "xc:blue", "PNG24:" + dropped.string()}, &made);
    const std::size_t layersBefore =
        d.onMain([&] { return open->layeredCanvas()->immediateLayers().size(); });
    // The drop point is 100 pixels right of and 50 below the viewer's centre, in canvas
    // coordinates.
    const QPointF dropPoint = d.onMain([&] {
        return probe::canvasPoint(*open,
                                  QPointF(probe::viewer(*open)->rect().center() + QPoint(100, 50)));
    });
    // The expected layer origin is the truncated drop point less half the image's 64 × 48 size.
    // For example, a drop at (500.7, 300.2) gives (468, 276).
    const auto expectedX = std::int64_t(dropPoint.x()) - 32;
    const auto expectedY = std::int64_t(dropPoint.y()) - 24;
    // Dropped from a file manager: the drag reaches the window as X gives it to Qt.
    d.onMain([&] {
        Viewer* view = probe::viewer(*open);
        QWidget* top = view->window();
        auto* data = new QMimeData;
        data->setUrls({QUrl::fromLocalFile(QString::fromStdString(dropped.string()))});
        const QPoint at = view->mapTo(top, view->rect().center() + QPoint(100, 50));
        QWindowSystemInterface::handleDrag(top->windowHandle(), data, at, Qt::CopyAction,
                                           Qt::LeftButton, {});
        QWindowSystemInterface::handleDrop(top->windowHandle(), data, at, Qt::CopyAction,
                                           Qt::LeftButton, {});
        QWindowSystemInterface::handleDrag(top->windowHandle(), nullptr, QPoint(), Qt::IgnoreAction,
                                           {}, {});
        // The drag and drop handlers deliver their events before they return, so the data can be
        // freed once they are done.
        delete data;
    });
    d.waitUntil([&] { return open->layeredCanvas()->immediateLayers().size() > layersBefore; }, 20);
    // Above the active layer, and active itself.
    const auto region = d.onMain([&] {
        const auto& layers = open->layeredCanvas()->immediateLayers();
        const auto active = open->layeredCanvas()->activeLayer();
        // Any mismatch returns an empty region, so the check fails and reports the origin found.
        return layers.size() > layersBefore && active && active->name() == "Dropped"
                   ? active->boundingRect()
                   : MTLRegion{};
    });
    d.check(region.size.width == 64 && region.size.height == 48 && region.origin.x == expectedX &&
                region.origin.y == expectedY,
            "a new active 64 × 48 layer, centred on the drop point: at (" +
                std::to_string(region.origin.x) + ", " + std::to_string(region.origin.y) + ")");
    d.screenshot("dropped");
    // Closing with Don't Save leaves no document behind, and the wait for that comes before
    // quitting.
    chooseMenu(d, "File", "Close");
    if (waitForModal(d, 5) != nullptr) {
        clickInModal(d, "Don't Save");
    }
    d.waitUntil([] { return probe::documents().empty(); });
    quit(d);
}

} // namespace velmora::acceptance
