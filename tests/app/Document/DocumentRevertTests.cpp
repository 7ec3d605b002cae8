// File > Revert To > Last Saved Version: asked first, and back to the file as
// last saved when it was chosen.
#include "app/Document/OpenSketch.hpp"
#include "desktop/menus/NSMenuItem.hpp"
#include "foundation/Timer.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using namespace std::chrono_literals;
using test::OpenSketch;
const std::string question = "Do you want to revert to the most recently saved version?";

} // namespace

// Reverting throws every edit since the last save away: the question comes
// first, and Cancel keeps them all.
TEST(DocumentRevert, AsksFirstAndCancelKeepsTheEdits) {
    OpenSketch sketch;
    sketch.addLayer("Stroke");
    ASSERT_TRUE(sketch.document->validateMenuItem(NSMenuItem("", "revertDocumentToSaved:")));
    const struct {
        const char* answer;
        NSModalResponse response;
        std::vector<std::string> layers;
    } cases[] = {{"Cancel", NSAlertSecondButtonReturn, {"Ink", "Stroke"}},
                 {"Revert", NSAlertFirstButtonReturn, {"Ink"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        sketch.alerts.clear();
        sketch.answer = c.response;
        sketch.document->performAction("revertDocumentToSaved:", nullptr);
        EXPECT_EQ(sketch.alerts, std::vector<std::string>{question});
        EXPECT_EQ(OpenSketch::layerNames(*sketch.document->layeredCanvas()), c.layers);
        EXPECT_EQ(sketch.document->isDocumentEdited(), c.layers.size() > 1);
    }
    EXPECT_EQ(sketch.savedLayerNames(), std::vector<std::string>{"Ink"});
}

// File > Save (still writing), a stroke, then Revert To > Last Saved Version
// while an autosave falls due: the document goes back to the file as that save
// writes it, whether the answer comes at once or after the save has ended;
// the autosave never writes the stroke meant to be thrown away.
TEST(DocumentRevert, DuringASaveGoesBackToWhatThatSaveWrites) {
    for (const bool answeredLate : {false, true}) {
        SCOPED_TRACE(answeredLate ? "answered once the save has ended" : "answered at once");
        OpenSketch sketch;
        sketch.addLayer("Saved");
        sketch.document->performAction("saveDocument:", nullptr); // File > Save
        ASSERT_TRUE(sketch.document->isSaving());
        sketch.addLayer("Thrown away");
        ASSERT_NE(sketch.document->autosaveTimer(), nullptr);
        sketch.document->autosaveTimer()->fire(); // falls due while the save writes
        sketch.document->gate->open(2);           // the save, and an autosave if one starts
        if (answeredLate) {
            sketch.whileAsking = [&] {
                ASSERT_TRUE(MainQueue::runUntil([&] { return !sketch.document->isSaving(); }, 60s));
            };
        }
        sketch.document->performAction("revertDocumentToSaved:", nullptr);
        sketch.document->waitForSaves();
        MainQueue::runUntilIdle();
        EXPECT_EQ(sketch.alerts, std::vector<std::string>{question});
        const std::vector<std::string> saved{"Ink", "Saved"};
        EXPECT_EQ(OpenSketch::layerNames(*sketch.document->layeredCanvas()), saved);
        EXPECT_EQ(sketch.savedLayerNames(), saved);
        EXPECT_FALSE(sketch.document->isDocumentEdited());
    }
}

} // namespace velmora
