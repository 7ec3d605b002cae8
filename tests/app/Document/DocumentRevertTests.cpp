// File > Revert To > Last Saved Version: asked first, and back to the file as
// last saved when it was chosen.
#include "app/Document/OpenSketch.hpp"
#include "foundation/Timer.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using namespace std::chrono_literals;
using test::OpenSketch;

// A revert throws every edit since the last save away: it asks first, and
// Cancel keeps them. Chosen while File > Save writes, with a stroke made
// meanwhile and an autosave falling due, it goes back to the file as that save
// writes it, whether the answer comes at once or after the save has ended:
// the autosave never writes the stroke meant to be thrown away.
TEST(DocumentRevert, AsksFirstAndGoesBackToWhatWasLastSavedWhenChosen) {
    const std::vector<std::string> question{
        "Do you want to revert to the most recently saved version?"};
    for (const bool answeredLate : {false, true}) {
        SCOPED_TRACE(answeredLate ? "answered once the save has ended" : "answered at once");
        OpenSketch sketch;
        sketch.addLayer("Saved");
        sketch.answer = NSAlertSecondButtonReturn; // Cancel
        sketch.document->performAction("revertDocumentToSaved:", nullptr);
        EXPECT_EQ(sketch.alerts, question);
        EXPECT_EQ(OpenSketch::layerNames(*sketch.document->layeredCanvas()).size(), 2u);

        sketch.document->performAction("saveDocument:", nullptr); // File > Save
        sketch.addLayer("Thrown away");
        sketch.document->autosaveTimer()->fire(); // falls due while the save writes
        sketch.document->gate->open(2);           // the save, and an autosave if one starts
        if (answeredLate) {
            sketch.whileAsking = [&] {
                ASSERT_TRUE(MainQueue::runUntil([&] { return !sketch.document->isSaving(); }, 60s));
            };
        }
        sketch.alerts.clear();
        sketch.answer = NSAlertFirstButtonReturn; // Revert
        sketch.document->performAction("revertDocumentToSaved:", nullptr);
        sketch.document->waitForSaves();
        MainQueue::runUntilIdle();
        EXPECT_EQ(sketch.alerts, question);
        const std::vector<std::string> saved{"Ink", "Saved"};
        EXPECT_EQ(OpenSketch::layerNames(*sketch.document->layeredCanvas()), saved);
        EXPECT_EQ(sketch.savedLayerNames(), saved);
        EXPECT_FALSE(sketch.document->isDocumentEdited());
    }
}

} // namespace
} // namespace velmora
