// Saving, closing and reopening the painting, and its flat exports read back
// by an independent reader (ImageMagick).
#include "Brushes/DrawingSettings.hpp"
#include "Canvas/GroupLayer.hpp"
#include "Canvas/Layer.hpp"
#include "Canvas/LayeredCanvas.hpp"
#include "Document/Document.hpp"
#include "Document/Thumbnails/RecentDocumentThumbnail.hpp"
#include "Document/Viewers/Viewer.hpp"
#include "acceptance/Session.hpp"
#include "desktop/windows/NSPanel.hpp"
#include "desktop/windows/NSWindow.hpp"

#include <QAbstractButton>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTableWidget>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <filesystem>

namespace velmora::acceptance::session {

namespace {

namespace fs = std::filesystem;

// Each layer with its tree position, properties and own pixels.
struct LayerRecord {
    // The layer's index in its parent's list, joined with dots down the tree: "1.0" is the first
    // child of the second layer at the top level. Records compare equal only when each layer sits
    // at the same place.
    std::string path;
    std::string name;
    int mode;
    float opacity;
    bool visible;
    // Groups carry an empty picture, so a group is compared by its properties and place, never by
    // its composited pixels.
    bool group;
    Picture pixels;
    // The defaulted equality compares every field, the float opacity and all pixels included. A
    // reopened file must therefore give back each value exactly.
    friend bool operator==(const LayerRecord&, const LayerRecord&) = default;
};

// Walks the tree depth first. A group's record is pushed before its children's, and its children's
// paths extend its own path with a dot.
void collect(const std::vector<std::shared_ptr<Layer>>& layers, const LayeredCanvas& canvas,
             const std::string& prefix, std::vector<LayerRecord>& out) {
    for (std::size_t i = 0; i < layers.size(); ++i) {
        const Layer& layer = *layers[i];
        // The cast tells a group from a plain layer. Only plain layers have their own pixels read
        // through the probe.
        const auto* group = dynamic_cast<const GroupLayer*>(&layer);
        out.push_back({prefix + std::to_string(i), layer.name(), int(layer.blendMode()),
                       layer.opacity(), layer.visible(), group != nullptr,
                       group ? Picture{} : probe::layerPixels(layer, canvas)});
        if (group) {
            collect(group->immediateLayers(), canvas, prefix + std::to_string(i) + ".", out);
        }
    }
}

// The whole walk runs in one main-thread call, so the records describe the tree at one moment.
std::vector<LayerRecord> layersOf(Driver& d, const std::shared_ptr<Document>& document) {
    return d.onMain([&] {
        std::vector<LayerRecord> records;
        const auto canvas = document->layeredCanvas();
        collect(canvas->immediateLayers(), *canvas, "", records);
        return records;
    });
}

// The file's pixels as ImageMagick reads them: 8-bit RGBA, top row first.
Picture readByImageMagick(const fs::path& file, int width, int height) {
    // ImageMagick's raw "rgba:" output with "-" goes to standard output. "-depth 8" forces one
    // byte per channel, which matches Picture's layout.
    const std::string bytes = Driver::run("convert", {file.string(), "-depth", "8", "rgba:-"});
    Picture picture;
    // Any other byte count, from a failed read or other dimensions, gives an empty picture. For
    // 1200 × 800 the size must be 3,840,000 bytes. The callers' comparisons then fail instead of
    // reading out of range.
    if (bytes.size() != std::size_t(width) * height * 4) {
        return picture;
    }
    picture.width = width;
    picture.height = height;
    picture.rgba.assign(bytes.begin(), bytes.end());
    return picture;
}

// Prints only the requested properties. For example, "%m %w %h" yields the format name, width and
// height separated by spaces.
std::string identify(const fs::path& file, const std::string& format) {
    return Driver::run("identify", {"-format", format, file.string()});
}

// Over the pixels `where` picks (all without it).
double meanDifference(const Picture& a, const Picture& b, const Picture* where = nullptr) {
    // Pictures of different sizes, or empty ones, score 255, the worst possible mean, so every
    // threshold check fails.
    if (a.rgba.size() != b.rgba.size() || a.rgba.empty()) {
        return 255;
    }
    double sum = 0;
    std::size_t counted = 0;
    for (std::size_t i = 0; i < a.rgba.size(); i += 4) {
        // With a mask, only pixels whose alpha in the mask lies strictly between 0 and 255 are
        // counted. The alpha of a and b themselves is never compared.
        if (where != nullptr && (where->rgba[i + 3] == 0 || where->rgba[i + 3] == 255)) {
            continue;
        }
        ++counted;
        for (int c = 0; c < 3; ++c) {
            sum += std::abs(int(a.rgba[i + c]) - int(b.rgba[i + c]));
        }
    }
    // The mean is taken over the three colour channels of the counted pixels. Two counted pixels,
    // one off by 3 in each channel, give 9 / 6 = 1.5. No counted pixel gives 255.
    return counted == 0 ? 255 : sum / double(counted * 3);
}

// The canvas as a picture without alpha should show it: over white.
Picture overWhite(Picture picture) {
    // Each pixel becomes c·a + 255·(1 − a) with a = alpha / 255. Red (255, 0, 0) at alpha 128
    // gives (255, 127, 127) and becomes opaque.
    for (std::size_t i = 0; i < picture.rgba.size(); i += 4) {
        const double alpha = picture.rgba[i + 3] / 255.0;
        for (int c = 0; c < 3; ++c) {
            picture.rgba[i + c] =
                std::uint8_t(std::lround(picture.rgba[i + c] * alpha + 255 * (1 - alpha)));
        }
        picture.rgba[i + 3] = 255;
    }
    return picture;
}

// Counts only pixels strictly between fully transparent and fully opaque.
int partlyTransparent(const Picture& picture) {
    return countPixels(picture, [](const std::uint8_t* p) { return p[3] > 0 && p[3] < 255; });
}

// A new layer in the Eraser mode, a half-strong stroke along the red one's
// middle: there the canvas is left partly transparent.
void eraseHalfThrough(Driver& d, const std::shared_ptr<Document>& document) {
    d.step("eraser-layer");
    // The button adds a layer and makes it active. Its name is read back rather than assumed.
    pressLayerButton(d, "+");
    const QString layer = QString::fromStdString(
        d.onMain([&] { return document->layeredCanvas()->activeLayer()->name(); }));
    chooseBlendMode(d, layer, "Eraser");
    chooseTool(d, "Brush");
    chooseBrush(d, "Hard Round");
    // Put back after: the interface state is compared at the next launch.
    const int size =
        d.onMain([] { return int(std::lround(DrawingSettings::shared().liveBrush().size)); });
    setToolSetting(d, "BrushSize", 20);
    setToolSetting(d, "BrushOpacity", 50);
    // The red stroke runs from (150, 400) to (600, 380).
    const auto middle = [](int x) { return int(std::lround(400 - 20 * (x - 150) / 450.0)); };
    // The stroke runs from x 200 to 560, inside the red stroke's ends, at full pressure at both
    // ends.
    stroke(d, document, {{200, double(middle(200))}, {560, double(middle(560))}}, {1.0, 1.0},
           Driver::pen());
    setToolSetting(d, "BrushSize", size);
    // Opacity is put back to 100 rather than to a value read before.
    setToolSetting(d, "BrushOpacity", 100);
    Picture flat;
    // The assignment inside the predicate keeps the last flattened canvas. The check and the
    // screen sampling below both use that reading.
    d.waitUntil([&] { return partlyTransparent(flat = probe::flattened(*document)) > 3000; });
    d.check(partlyTransparent(flat) > 3000, "the canvas is partly transparent along the stroke: " +
                                                std::to_string(partlyTransparent(flat)) +
                                                " pixels");
    // The canvas shows those pixels over white, not their colour alone. On a
    // bare server the panels stay above the stroke: they step aside meanwhile.
    const Picture shown = overWhite(flat);
    // Floating panels that are visible are hidden and remembered, so exactly these are brought
    // back afterwards.
    const auto panels = d.onMain([] {
        std::vector<std::shared_ptr<NSWindow>> hidden;
        for (const auto& window : NSWindow::windows()) {
            const auto* panel = dynamic_cast<const NSPanel*>(window.get());
            if (panel != nullptr && panel->isFloatingPanel() && window->isVisible()) {
                window->orderOut();
                hidden.push_back(window);
            }
        }
        return hidden;
    });
    // The transform is taken once. The sampling relies on the view not being zoomed or panned
    // while it runs.
    const QTransform toWidget = canvasToWidget(d, document);
    const auto measure = [&](const QImage& shot) {
        return d.onMain([&] {
            Viewer* view = probe::viewer(*document);
            int sampled = 0, agreed = 0;
            // Every 8th column from 220 to 540 gives at most 41 samples, each at its pixel's
            // centre on the stroke's middle line.
            for (int x = 220; x <= 540; x += 8) {
                const QPoint global =
                    view->mapToGlobal(toWidget.map(QPointF(x + 0.5, middle(x) + 0.5)).toPoint());
                const std::uint8_t alpha = canvasPixel(flat, x, middle(x))[3];
                QWidget* at = QApplication::widgetAt(global);
                // A sample is skipped if the canvas is fully transparent or fully opaque there, if
                // it falls outside the screenshot, or if another widget covers that point.
                if (alpha == 0 || alpha == 255 || !shot.rect().contains(global) ||
                    (at != view && !view->isAncestorOf(at))) {
                    continue;
                }
                const QRgb seen = shot.pixel(global);
                const std::uint8_t pixel[] = {std::uint8_t(qRed(seen)), std::uint8_t(qGreen(seen)),
                                              std::uint8_t(qBlue(seen))};
                const std::uint8_t* expected = canvasPixel(shown, x, middle(x));
                ++sampled;
                // Each colour channel may differ from the over-white value by up to 24.
                agreed += near(pixel, expected[0], expected[1], expected[2], 24) ? 1 : 0;
            }
            return std::make_pair(sampled, agreed);
        });
    };
    // Read again until the panels' place is drawn anew, however slow the machine.
    std::pair<int, int> seen;
    d.waitUntil([&] {
        seen = measure(d.screenshot("eraser-layer"));
        // At least 20 samples, and 90 % of them agreeing. With 36 samples, 33 must agree, since
        // 33·10 = 330 ≥ 324.
        return seen.first >= 20 && seen.second * 10 >= seen.first * 9;
    });
    const auto [samples, agreeing] = seen;
    // The panels come back before the verdict is recorded, so they reappear whether the check
    // passes or not.
    d.onMain([&] {
        for (const auto& panel : panels) {
            panel->orderFront();
        }
    });
    // The condition is repeated so that a timed-out wait still ends as a recorded failure.
    d.check(samples >= 20 && agreeing * 10 >= samples * 9,
            "the screen shows the partly erased red over white: " + std::to_string(agreeing) +
                " of " + std::to_string(samples));
}

// Save As TIFF with a name typed as PNG: the panel asks, and "Use .tiff"
// saves under the required extension.
void mismatchedExtension(Driver& d, const std::shared_ptr<Document>& document) {
    d.step("extension-question");
    chooseMenu(d, "File", "saveDocumentAs:");
    auto* dialog = qobject_cast<QFileDialog*>(waitForModal(d));
    if (!d.check(dialog != nullptr, "the save panel opens")) {
        return;
    }
    // TIFF is chosen in the pop-up while a .png name is typed. This mismatch is what makes the
    // panel ask.
    chooseFormat(d, dialog, "TIFF");
    d.onMain([&] {
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        name->setFocus();
        name->selectAll();
        QTest::keyClicks(name, QString::fromStdString((d.work() / "mismatch.png").string()));
        QTest::keyClick(name, Qt::Key_Return);
    });
    // The dialog giving up its place as the active modal is taken as the question box having
    // appeared.
    d.waitUntil([&] { return Driver::activeModal() != dialog; });
    const std::string text = d.onMain([] {
        // No message box gives an empty text, so the exact comparison below fails and shows
        // nothing.
        auto* box = qobject_cast<QMessageBox*>(Driver::activeModal());
        return box ? box->text().toStdString() : std::string();
    });
    d.screenshot("extension-question");
    d.check(text == "You cannot save this document with extension “.png” at the end of the "
                    "name. The required extension is “.tiff”.",
            "the panel asks: " + text);
    d.check(clickInModal(d, "Use .tiff"), "it offers \"Use .tiff\"");
    const fs::path file = d.work() / "mismatch.tiff";
    // The file must exist, no save may be running, ImageMagick must see a TIFF, and no file with
    // both extensions may appear.
    d.check(d.waitUntil([&] { return fs::exists(file) && !document->isSaving(); }) &&
                identify(file, "%m") == "TIFF" && !fs::exists(d.work() / "mismatch.png.tiff"),
            "which saves a TIFF as mismatch.tiff, and nothing else");
    const std::string title =
        d.onMain([&] { return probe::window(*document)->windowTitle().toStdString(); });
    // The title is the file's name without its extension.
    d.check(title == "mismatch", "the window is titled by the file: " + title);
}

} // namespace

std::shared_ptr<Document> saveCloseReopen(Driver& d, const std::shared_ptr<Document>& document) {
    d.step("save-reopen");
    // Saved in the native format, so the whole layer tree can be compared after reopening.
    const fs::path file = d.work() / "Painting.velmora";
    // Layers and flattened canvas are captured before saving, to compare against the reopened
    // document.
    const auto layers = layersOf(d, document);
    const Picture flat = d.onMain([&] { return probe::flattened(*document); });
    // A null result tells the caller the session cannot go on with a reopened document.
    if (!saveAs(d, "Velmora (experimental)", file)) {
        return nullptr;
    }
    d.check(d.onMain([&] { return !document->isDocumentEdited(); }), "the document is saved");
    chooseMenu(d, "File", "Close");
    d.waitUntil([] { return probe::documents().empty(); });
    d.check(d.onMain([] { return probe::documents().empty(); }), "the document is closed");

    // Reopened from the welcome window's list of recent documents.
    QTableWidget* recents = nullptr;
    // Polls until the welcome panel exists and its table has at least one row.
    d.waitUntil([&] {
        QWidget* welcome = probe::panel("Welcome");
        recents = welcome ? Driver::find<QTableWidget>({}, welcome) : nullptr;
        return recents != nullptr && recents->rowCount() > 0;
    });
    if (!d.check(recents != nullptr, "the welcome window lists recent documents")) {
        return nullptr;
    }
    d.screenshot("welcome-recent");
    // A double click on the first row, through the window system as a mouse gives it.
    const QPoint first =
        d.onMain([&] { return recents->visualRect(recents->model()->index(0, 0)).center(); });
    // Two press and release pairs in quick succession, left for the window system to recognise as
    // a double click. No double-click event is sent directly.
    for (int click = 0; click < 2; ++click) {
        d.onMain([&] {
            Driver::mouse(recents->viewport(), first, Qt::LeftButton, Qt::LeftButton,
                          QEvent::MouseButtonPress);
            Driver::mouse(recents->viewport(), first, Qt::NoButton, Qt::LeftButton,
                          QEvent::MouseButtonRelease);
        });
    }
    std::shared_ptr<Document> reopened;
    // The first open document counts as reopened only once its canvas is loaded and its viewer is
    // visible.
    d.waitUntil([&] {
        const auto all = probe::documents();
        reopened = all.empty() ? nullptr : all.front();
        return reopened && reopened->layeredCanvas() && probe::viewer(*reopened) &&
               probe::viewer(*reopened)->isVisible();
    });
    if (!d.check(reopened != nullptr, "the first recent document opens")) {
        return nullptr;
    }
    // The reopened window gets focus, and the pause lets activation settle before reading and
    // taking screenshots.
    d.onMain([&] { Driver::focusWindow(probe::window(*reopened)); });
    d.pause(0.5);
    d.check(d.onMain([&] { return reopened->fileURL() && reopened->fileURL()->path() == file; }),
            "it is the file saved");
    const auto again = layersOf(d, reopened);
    d.check(again.size() == layers.size(), "as many layers and groups");
    // Pairs are compared up to the shorter list, so a count mismatch still reports which layers
    // differ.
    for (std::size_t i = 0; i < std::min(again.size(), layers.size()); ++i) {
        d.check(again[i] == layers[i], "layer " + layers[i].path + " \"" + layers[i].name +
                                           "\" is equal in tree place, name, mode, opacity, "
                                           "visibility and pixels");
    }
    const Picture reopenedFlat = d.onMain([&] { return probe::flattened(*reopened); });
    // Exact equality: the native format must preserve every flattened pixel.
    d.check(reopenedFlat == flat, "the flattened canvas equals the one before saving");
    d.check(screenAgreement(d, reopened, d.screenshot("reopened"), reopenedFlat) > 0.9,
            "the screen shows the reopened canvas");
    return reopened;
}

void exportFlat(Driver& d, const std::shared_ptr<Document>& document) {
    // Erasing first puts partly transparent pixels into the canvas. Only these tell whether alpha
    // is kept (TIFF, PNG) or composited over white (JPEG).
    eraseHalfThrough(d, document);
    d.step("export");
    const Picture flat = d.onMain([&] { return probe::flattened(*document); });
    const Picture shown = overWhite(flat);
    // TIFF and PNG keep alpha and must match the canvas exactly. JPEG is lossy and has no alpha,
    // so it is compared with the over-white picture within a tolerance.
    for (const char* format : {"TIFF", "PNG", "JPEG"}) {
        const std::string extension = format == std::string("JPEG")   ? "jpg"
                                      : format == std::string("TIFF") ? "tiff"
                                                                      : "png";
        const fs::path file = d.work() / ("Painting." + extension);
        if (!saveAs(d, format, file)) {
            continue;
        }
        const std::string name = file.filename().string();
        // Expected text is, for example, "PNG 1200 800". The canvas is 1200 × 800.
        d.check(identify(file, "%m %w %h") ==
                    (format == std::string("JPEG") ? "JPEG" : format) + std::string(" 1200 800"),
                name + " is a 1200 × 800 " + format + ": " + identify(file, "%m %w %h"));
        // The embedded ICC profile's description must mention sRGB.
        const std::string profile = identify(file, "%[icc:description]");
        d.check(profile.find("sRGB") != std::string::npos,
                name + " embeds an sRGB profile: " + profile);
        const Picture read = readByImageMagick(file, 1200, 800);
        if (format == std::string("JPEG")) {
            const double difference = meanDifference(read, shown);
            // Masked by the canvas's alpha, this mean covers only the partly erased pixels, where
            // compositing over white matters.
            const double translucent = meanDifference(read, shown, &flat);
            d.check(difference < 2.0 && translucent < 3.0,
                    name + " is close to the canvas as shown: mean difference " +
                        std::to_string(difference) + ", where partly transparent " +
                        std::to_string(translucent));
        } else {
            // An empty read, from a failed convert or other dimensions, fails here too.
            d.check(!read.empty() && read == flat, name + " holds the canvas's exact pixels");
        }
    }
    // The previews that the welcome window's thumbnails and the versions are made of.
    const fs::path native = d.work() / "Erased.velmora";
    if (saveAs(d, "Velmora (experimental)", native)) {
        // The thumbnail is built from the saved file at full canvas size. The conversion gives
        // RGBA bytes in Picture's order.
        const QImage preview = RecentDocumentThumbnail::make(native, QSize(1200, 800))
                                   .convertToFormat(QImage::Format_RGBA8888);
        Picture stored{preview.width(), preview.height(), {}};
        for (int y = 0; y < preview.height(); ++y) {
            const uchar* line = preview.constScanLine(y);
            // Copies width·4 bytes of each scan line, so any padding at the end of a line is left
            // out.
            stored.rgba.insert(stored.rgba.end(), line, line + preview.width() * 4);
        }
        // The preview is judged only where the canvas is partly transparent, against the
        // over-white picture.
        const double translucent = meanDifference(stored, shown, &flat);
        d.check(translucent < 3.0, "the stored preview shows the canvas as shown, where partly "
                                   "transparent: mean difference " +
                                       std::to_string(translucent));
    }
    // Runs last: it saves the document as mismatch.tiff, which changes its file and window title.
    mismatchedExtension(d, document);
}

} // namespace velmora::acceptance::session

namespace velmora::acceptance {

void chooseFormat(Driver& d, QFileDialog* dialog, const QString& format) {
    const bool chosen = d.onMain([&] {
        // The format pop-up is the combo box that offers both the wanted format and PNG. Other
        // combo boxes in the dialog are passed over.
        for (QComboBox* box : dialog->findChildren<QComboBox*>()) {
            const int target = box->findText(format);
            if (target < 0 || box->findText("PNG") < 0) {
                continue;
            }
            box->setFocus();
            // Steps with the arrow keys as a user would. Each key press moves the current index by
            // one.
            while (box->currentIndex() < target) {
                QTest::keyClick(box, Qt::Key_Down);
            }
            while (box->currentIndex() > target) {
                QTest::keyClick(box, Qt::Key_Up);
            }
            return true;
        }
        return false;
    });
    d.check(chosen, "the panel's format pop-up offers " + format.toStdString());
}

bool saveAs(Driver& d, const QString& format, const std::filesystem::path& file) {
    chooseMenu(d, "File", "saveDocumentAs:");
    // A modal that is not a QFileDialog fails the check below and ends the save.
    QWidget* modal = waitForModal(d);
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    if (!d.check(dialog != nullptr, "the save panel opens")) {
        return false;
    }
    chooseFormat(d, dialog, format);
    d.screenshot("save-panel-" + format.toStdString());
    // Without the name field nothing is typed, and the wait below runs out.
    d.onMain([&] {
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        if (name != nullptr) {
            name->setFocus();
            name->selectAll();
            QTest::keyClicks(name, QString::fromStdString(file.string()));
            QTest::keyClick(name, Qt::Key_Return);
        }
    });
    // The file is written on the save's thread; its end is handled on the main one.
    const bool saved = d.waitUntil([&] {
        const auto open = probe::documents();
        return !Driver::activeModal() && std::filesystem::exists(file) &&
               std::none_of(open.begin(), open.end(), [](const auto& d) { return d->isSaving(); });
    });
    // The check returns its condition, so callers can skip the steps that depend on the saved
    // file.
    return d.check(saved, "saved as " + file.filename().string());
}

} // namespace velmora::acceptance
