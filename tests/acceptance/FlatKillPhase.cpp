// A TIFF opened and kept in its format, painted, autosaved, then the program
// killed: the next launch brings the strokes back in a window tied to the
// TIFF, and the next save writes the TIFF.
#include "Document/Document.hpp"
#include "acceptance/Phases.hpp"
#include "acceptance/Steps.hpp"
#include "acceptance/UnsavedCanvas.hpp"
#include "graphics/ImageCodecs.hpp"

#include <QFileDialog>
#include <QLineEdit>
#include <QTest>
#include <filesystem>
#include <fstream>

namespace velmora::acceptance {

namespace {

namespace fs = std::filesystem;

// The image is kept under the driver's work folder, so this phase and the one after the kill both
// reach the same file.
fs::path photo(Driver& d) {
    return d.work() / "Photo.tiff";
}

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty vector, which
// then compares unequal to any real image.
std::vector<std::uint8_t> bytesOf(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), {}};
}

} // namespace

void flatKillPhase(Driver& d) {
    checkNothingRestored(d);
    d.step("flat-image-kill");
    // Starts at -1 so the check below passes only when the run reports an exit code of 0.
    int made = -1;
    Driver::run("convert",
                {"-size", "600x400", "xc:white", "-depth", "8", "-type", "TrueColor",
                 "TIFF:" + photo(d).string()},
                &made);
    d.check(made == 0, "ImageMagick made a 600 × 400 TIFF");
    // Taken before the program opens the file, so the comparison after the autosave shows that
    // painting and autosaving left the TIFF's bytes alone.
    const auto original = bytesOf(photo(d));
    chooseMenu(d, "File", "Open…");
    auto* dialog = qobject_cast<QFileDialog*>(waitForModal(d));
    if (!d.check(dialog != nullptr, "the open panel opens")) {
        quit(d);
        return;
    }
    // Typing the full path and pressing Return accepts the panel; without the name field nothing
    // is typed, and the wait below runs out after 60 seconds.
    d.onMain([&] {
        if (auto* name = dialog->findChild<QLineEdit*>("fileNameEdit")) {
            name->setFocus();
            name->selectAll();
            QTest::keyClicks(name, QString::fromStdString(photo(d).string()));
            QTest::keyClick(name, Qt::Key_Return);
        }
    });
    // The conversion question replaces the open panel as the top modal, so the wait is for any
    // modal other than the panel.
    d.waitUntil([&] { return Driver::activeModal() && Driver::activeModal() != dialog; }, 60);
    d.check(clickInModal(d, "Keep Format"), "the conversion question offers Keep Format");
    const auto document = waitForShownDocument(d, 120);
    if (!d.check(document != nullptr, "the TIFF opens as a canvas")) {
        quit(d);
        return;
    }
    d.onMain([&] { Driver::focusWindow(probe::window(*document)); });
    // Keep Format must leave the document in TIFF form and tied to the very file opened, not
    // converted to an unsaved canvas.
    d.check(d.onMain([&] {
        return document->fileType() == "public.tiff" &&
               document->fileURL() == URL::fileURL(photo(d), false);
    }),
            "kept: the window is tied to the TIFF");
    chooseTool(d, "Brush");
    chooseBrush(d, "Hard Round");
    stroke(d, document, {{50, 300}, {550, 320}}, {1.0, 1.0}, Driver::pen());
    stroke(d, document, {{300, 50}, {320, 350}}, {1.0, 1.0}, Driver::pen());
    // The program's own autosave, 15 s after the first stroke.
    const auto painted = waitForAutosave(d, document, 90);
    // The autosaved state is expected as four entries, the second one naming the tie to the TIFF
    // and the edit.
    d.check(painted.size() == 4 && painted[1] == "tied to Photo.tiff, edited",
            "two strokes autosaved in $XDG_STATE_HOME/velmora/Autosaves");
    d.check(bytesOf(photo(d)) == original, "the TIFF itself is left as it was");
    // Stored for the next launch, where afterFlatKillPhase reads it back under the same key.
    keepState(d, "flat", painted);
    d.screenshot("flat-image-painted");
    // The runner kills the program now, as kill -9 would.
    if (d.failures() != 0) {
        quit(d);
        return;
    }
    std::ofstream(d.work() / "flat-autosaved") << "now";
    d.pause(120);
}

void afterFlatKillPhase(Driver& d) {
    d.step("flat-image-restored");
    const auto painted = keptState(d, "flat");
    const auto document = waitForShownDocument(d, 60);
    if (!d.check(document != nullptr, "the painted TIFF comes back")) {
        quit(d);
        return;
    }
    // The non-empty test matters: with no kept state, an empty state from the document would
    // otherwise count as a match.
    d.check(!painted.empty() && d.onMain([&] { return stateOf(*document); }) == painted,
            "tied to the TIFF, named Photo, edited, its strokes as they were");
    d.screenshot("flat-image-restored");
    d.onMain([&] { Driver::focusWindow(probe::window(*document)); });
    d.check(d.waitUntil([&] { return probe::frontDocument() == document; }), "its window in front");
    chooseMenu(d, "File", "Save");
    d.check(d.waitUntil([&] { return !document->isDocumentEdited(); }, 60), "saved");
    // The flattened canvas is compared with the TIFF decoded from disk, so the save must have
    // written every stroke into the flat file.
    const Picture flat = d.onMain([&] { return probe::flattened(*document); });
    const auto written = ImageCodecs::decode(bytesOf(photo(d)));
    d.check(written && probe::picture(*written) == flat, "to the TIFF, strokes and all");
    d.check(autosavesLeft() == 0, "and its autosave is gone");
    quit(d);
}

} // namespace velmora::acceptance
