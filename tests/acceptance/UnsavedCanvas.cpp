// A canvas never saved, painted on two layers and autosaved, then the program
// killed or crashed: the next launch brings it back as it was. Saved, or closed
// with Don't Save, it never comes back.
#include "acceptance/UnsavedCanvas.hpp"

#include "Canvas/Layer.hpp"
#include "Canvas/LayeredCanvas.hpp"
#include "Document/Document.hpp"
#include "Document/NativeDocument.hpp"
#include "acceptance/Steps.hpp"
#include "desktop/windows/NSWindow.hpp"

#include <QAbstractButton>
#include <QMessageBox>
#include <cstdlib>
#include <fstream>

namespace velmora::acceptance {

namespace {

namespace fs = std::filesystem;

// The autosave folder under $XDG_STATE_HOME; the autosave checks, the permission check and the
// file count all look under this one root.
fs::path autosaveRoot() {
    return fs::path(std::getenv("XDG_STATE_HOME")) / "velmora" / "Autosaves";
}

// Beside the work folder, whose new files tell the runner that a save began.
fs::path recordOf(Driver& d, const std::string& tag) {
    // The record lies in the work folder's parent, so writing it adds no file to the work folder
    // itself; a tag "a" gives "unsaved-a.txt" there.
    return d.work().parent_path() / ("unsaved-" + tag + ".txt");
}

// 64-bit FNV-1a over the RGBA bytes in order: equal pixels give equal digests, so a layer line
// compares pixels without holding them.
std::uint64_t digest(const Picture& picture) {
    std::uint64_t hash = 1469598103934665603ull;
    for (std::uint8_t byte : picture.rgba) {
        hash = (hash ^ byte) * 1099511628211ull;
    }
    return hash;
}

// Each layer's name and pixels, from the bottom (main thread).
std::vector<std::string> layersOf(const LayeredCanvas& canvas) {
    // One "name digest" line per layer, bottom first; live canvases and canvases read back from an
    // autosave give lines in the same form, so they compare directly.
    std::vector<std::string> layers;
    for (const auto& layer : canvas.immediateLayers()) {
        layers.push_back(layer->name() + " " +
                         std::to_string(digest(probe::layerPixels(*layer, canvas))));
    }
    return layers;
}

bool answerDontSave(Driver& d, const std::string& name) {
    // A modal that is not a message box gives empty text, so the naming check fails, but Don't
    // Save is still tried; only that click decides the result.
    auto* box = qobject_cast<QMessageBox*>(waitForModal(d));
    const std::string text = d.onMain([&] { return box ? box->text().toStdString() : ""; });
    d.check(text.find("\"" + name + "\"") != std::string::npos, "the question names it: " + text);
    d.screenshot("dont-save");
    return d.check(clickInModal(d, "Don't Save"), "Don't Save pressed");
}

} // namespace

std::size_t autosavesLeft() {
    std::size_t count = 0;
    std::error_code error;
    // A failed step, such as a missing folder, ends the walk, so no autosave folder counts as zero
    // files.
    for (fs::recursive_directory_iterator it(autosaveRoot(), error), end; !error && it != end;
         it.increment(error)) {
        count += it->is_regular_file() ? 1 : 0;
    }
    return count;
}

std::vector<std::string> stateOf(const Document& document) {
    const auto file = document.fileURL();
    // Lines are the name, then "tied to X" or "untitled" with ", edited" or ", saved", then one
    // per layer, then the flattened digest; two layers make five lines.
    std::vector<std::string> state{
        document.displayName(),
        (file ? "tied to " + file->lastPathComponent() : std::string("untitled")) +
            (document.isDocumentEdited() ? ", edited" : ", saved")};
    for (const auto& layer : layersOf(*document.layeredCanvas())) {
        state.push_back(layer);
    }
    state.push_back(std::to_string(digest(probe::flattened(document))));
    return state;
}

std::vector<std::string> waitForAutosave(Driver& d, const std::shared_ptr<Document>& document,
                                         double seconds) {
    std::vector<std::string> painted;
    const bool autosaved = d.waitUntil(
        [&] {
            const auto url = document->autosavedContentsFileURL();
            // While a save runs or before the file exists, the autosave is not read, since it may
            // still be missing or partly written.
            if (!url || document->isSaving() || !fs::exists(url->filePath())) {
                return false;
            }
            // The live state is taken on each try, so the state returned is the one the autosave
            // matched.
            painted = stateOf(*document);
            std::ifstream file(url->filePath(), std::ios::binary);
            const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
            try {
                const auto layers = layersOf(*NativeDocument::readCanvas(bytes));
                // The autosave passes only if it sits under the root, has as many layers as the
                // live canvas (live lines minus the two header lines and the digest), and each
                // layer line matches the live lines from index 2.
                return url->path().starts_with(autosaveRoot().string()) &&
                       layers.size() + 3 == painted.size() &&
                       std::equal(layers.begin(), layers.end(), painted.begin() + 2);
            } catch (const std::exception&) {
                // A file that does not parse yet is tried again on the next poll rather than
                // failing the wait.
                return false;
            }
        },
        seconds);
    // Empty on timeout, which fails every later size check of five.
    return autosaved ? painted : std::vector<std::string>();
}

void keepState(Driver& d, const std::string& tag, const std::vector<std::string>& state) {
    std::ofstream record(recordOf(d, tag));
    for (const auto& line : state) {
        record << line << "\n";
    }
}

std::vector<std::string> keptState(Driver& d, const std::string& tag) {
    std::vector<std::string> state;
    std::ifstream record(recordOf(d, tag));
    // No record gives an empty state, which never equals a restored document's state.
    for (std::string line; std::getline(record, line);) {
        state.push_back(line);
    }
    return state;
}

std::shared_ptr<Document> paintUnsavedCanvas(Driver& d, const std::string& tag) {
    d.step("unsaved-canvas");
    // Due a second after the first change rather than fifteen.
    d.onMain([] { NSDocument::setAutosaveDelay(std::chrono::seconds(1)); });
    const auto document = newDocument(d, 600, 400);
    if (!document) {
        return nullptr;
    }
    chooseTool(d, "Brush");
    chooseBrush(d, "Hard Round");
    // The first stroke is made while the canvas still has one layer; the second waits until the
    // Layers panel's "+" has made it two.
    stroke(d, document, {{50, 300}, {550, 320}}, {1.0, 1.0}, Driver::pen());
    const bool added = d.onMain([&] {
        QWidget* layers = probe::panel("Layers");
        auto* add = layers ? Driver::find<QAbstractButton>("+", layers) : nullptr;
        if (add != nullptr) {
            Driver::click(add);
        }
        return add != nullptr;
    });
    d.check(added && d.waitUntil(
                         [&] { return document->layeredCanvas()->immediateLayers().size() == 2; }),
            "a layer added in the Layers panel");
    stroke(d, document, {{300, 50}, {320, 350}}, {1.0, 1.0}, Driver::pen());
    // Its autosave, fallen due, holds the layers as painted.
    const auto painted = waitForAutosave(d, document, 60);
    d.check(painted.size() == 5, "autosaved as painted in $XDG_STATE_HOME/velmora/Autosaves");
    // Only the owner's read, write and execute bits may be set on the folder.
    d.check((fs::status(autosaveRoot()).permissions() & fs::perms::all) == fs::perms::owner_all,
            "a folder of the user's alone");
    // Put back only after the autosave is seen, so later phases run with the usual delay.
    d.onMain([] { NSDocument::setAutosaveDelay(std::chrono::seconds(15)); });
    keepState(d, tag, painted);
    d.screenshot("unsaved-canvas");
    return document;
}

std::shared_ptr<Document> checkUnsavedCanvasRestored(Driver& d, const std::string& tag) {
    d.step("unsaved-restored");
    const auto painted = keptState(d, tag);
    const auto document = waitForShownDocument(d, 60);
    if (!d.check(document != nullptr, "the unsaved canvas comes back")) {
        return nullptr;
    }
    // Both the whole state and its five lines must match, so an empty record cannot pass.
    d.check(d.onMain([&] { return stateOf(*document); }) == painted && painted.size() == 5,
            "untitled, edited, named, its layers and pixels as they were");
    d.check(d.onMain([] { return probe::panel("Welcome") != nullptr; }),
            "the welcome window comes after it");
    d.check(d.waitUntil([&] {
        const auto key = NSWindow::keyWindow();
        // The key window must be the restored document's own, not the welcome window shown after
        // it.
        return key && key->widget() == probe::window(*document);
    }),
            "the canvas brought back stays in front of the welcome window, with the keys");
    d.screenshot("unsaved-restored");
    return document;
}

void checkNothingRestored(Driver& d) {
    d.step("nothing-restored");
    d.check(d.onMain([] { return probe::documents().empty(); }),
            "a canvas left with Don't Save does not come back");
    d.check(autosavesLeft() == 0, "no autosave is left");
}

void closeWithoutSaving(Driver& d, const std::shared_ptr<Document>& document) {
    // The name is read before the question opens, to check that the question quotes it.
    const std::string name = d.onMain([&] {
        Driver::focusWindow(probe::window(*document));
        return document->displayName();
    });
    // Close goes to the front document, so the wait makes sure it is this one before the menu is
    // chosen.
    d.waitUntil([&] { return probe::frontDocument() == document; });
    chooseMenu(d, "File", "performClose:");
    if (answerDontSave(d, name)) {
        d.check(d.waitUntil([&] { return document->isClosed(); }), "the canvas closes");
    }
}

void saveRestoredCanvas(Driver& d, const std::shared_ptr<Document>& document) {
    d.step("save-restored");
    // As an artist would after looking around.
    d.onMain([&] { Driver::focusWindow(probe::window(*document)); });
    d.check(d.waitUntil([&] { return probe::frontDocument() == document; }),
            "the restored canvas's window in front");
    const fs::path file = d.work() / "Restored.velmora";
    d.check(saveAs(d, "Velmora (experimental)", file) &&
                d.waitUntil([&] { return !document->isDocumentEdited(); }),
            "the restored canvas is saved");
    // The file URL must equal the typed path as a file URL, not just name a file with the same
    // last component.
    d.check(d.onMain([&] { return document->fileURL() == URL::fileURL(file, false); }),
            "to the file chosen");
    // Saving to a real file must also remove the autosave made while the canvas was untitled.
    d.check(autosavesLeft() == 0, "and its autosave is gone");
}

} // namespace velmora::acceptance
