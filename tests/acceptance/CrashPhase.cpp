// A crash from the debug menu leaves a report that the next launch asks about,
// then brings back the canvas that was never saved, to be saved now.
#include "Document/Document.hpp"
#include "acceptance/Phases.hpp"
#include "acceptance/Steps.hpp"
#include "acceptance/UnsavedCanvas.hpp"

#include <QAbstractButton>
#include <QMessageBox>
#include <cstdlib>
#include <filesystem>

namespace velmora::acceptance {

namespace {

// Needs XDG_STATE_HOME set in the environment, since the folder is built from it.
std::filesystem::path crashFolder() {
    return std::filesystem::path(std::getenv("XDG_STATE_HOME")) / "velmora" / "Crashes";
}

// Counts only files with the .crash extension; a missing folder sets the error code instead of
// throwing, and the count stays 0.
int reportCount() {
    int count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(crashFolder(), error)) {
        count += entry.path().extension() == ".crash" ? 1 : 0;
    }
    return count;
}

} // namespace

// Paints a canvas that is never saved, then crashes from the Help menu; nothing runs after the
// menu choice.
void crashPhase(Driver& d) {
    d.step("crash");
    d.check(reportCount() == 0, "no crash report before the crash");
    paintUnsavedCanvas(d, "crash");
    d.screenshot("before-crash");
    // The program ends here; the runner checks how and what it left.
    chooseMenu(d, "Help", "Crash on Purpose");
}

// Runs in the launch after the crash, which must first show a message box about the previous
// session.
void afterCrashPhase(Driver& d) {
    d.step("after-crash");
    QMessageBox* box = nullptr;
    d.waitUntil(
        [&] { return (box = qobject_cast<QMessageBox*>(Driver::activeModal())) != nullptr; });
    if (!d.check(box != nullptr, "the launch asks about the crash")) {
        quit(d);
        return;
    }
    d.screenshot("crash-prompt");
    // No document is open yet, because the canvas is restored only after the prompt is answered.
    d.check(d.onMain([] { return probe::documents().empty(); }),
            "the unsaved canvas waits for the prompt's answer");
    const auto [message, informative, buttons] = d.onMain([&] {
        QStringList titles;
        for (QAbstractButton* button : box->buttons()) {
            titles << button->text();
        }
        // Sorting makes the joined titles independent of the order the box lays its buttons out
        // in.
        titles.sort();
        return std::make_tuple(box->text().toStdString(), box->informativeText().toStdString(),
                               titles.join(",").toStdString());
    });
    d.check(message == "Oops! It looks like Velmora has crashed during the previous session.",
            "the prompt's message: " + message);
    d.check(informative == "Do you want to send an anonymous crash report to help fix this issue?",
            "the prompt's question: " + informative);
    d.check(buttons == "Always send,Don't send,Send", "its three answers: " + buttons);
    clickInModal(d, "Don't send");
    d.check(d.waitUntil([] { return Driver::activeModal() == nullptr; }), "the prompt closes");
    // Declining must remove the report; the wait is bounded by 5.
    d.check(d.waitUntil([] { return reportCount() == 0; }, 5), "the report is discarded");
    // The restored canvas is saved only when it came back.
    if (const auto restored = checkUnsavedCanvasRestored(d, "crash")) {
        saveRestoredCanvas(d, restored);
    }
    quit(d);
}

} // namespace velmora::acceptance
