/*
 * Tests the save panel's format accessory. The popup lists one title per writable type, in the
 * given order. Choosing an entry with selectFormat limits the panel's allowed types to that one
 * identifier and shows a flattening warning for every format except the native one. A document's
 * save panel keeps the format chosen last between runs and returns the chosen type and URL, or
 * nothing when the panel is cancelled.
 */
#include "Document/Document.hpp"
#include "Document/DocumentController.hpp"
#include "Document/SaveAccessoryViewController.hpp"
#include "desktop/dialogs/NSSavePanel.hpp"
#include "support/TestResponderScope.hpp"

#include <QComboBox>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace velmora {
namespace {

// Collects the popup's item titles in display order.
std::vector<std::string> titles(QComboBox& popup) {
    std::vector<std::string> result;
    for (int i = 0; i < popup.count(); ++i) {
        result.push_back(popup.itemText(i).toStdString());
    }
    return result;
}

TEST(SaveAccessoryViewController, ChoosingAFormatLimitsThePanelAndWarnsOfFlattening) {
    const auto panel = NSSavePanel::savePanel();
    const auto accessory = SaveAccessoryViewController::make();
    accessory->writableTypes = {"public.tiff", "public.jpeg", "public.png",
                                "com.tovik.velmora-image"};
    accessory->savePanel = panel;
    // The comma operator loads the view first, so the popup exists before formatPopupButton() is
    // read.
    QComboBox& popup = *(accessory->view(), accessory->formatPopupButton());
    EXPECT_EQ(titles(popup),
              (std::vector<std::string>{"TIFF", "JPEG", "PNG", "Velmora (experimental)"}));
    struct Step {
        int item;
        const char* identifier;
        bool warning;
    };
    // Step 0 checks the initial state, where the first item is already selected. Later steps
    // change the popup and call selectFormat, which the popup change alone does not replace here.
    for (const auto& step :
         {Step{0, "public.tiff", true}, Step{3, "com.tovik.velmora-image", false},
          Step{2, "public.png", true}}) {
        if (step.item != 0) {
            popup.setCurrentIndex(step.item);
            accessory->selectFormat();
        }
        EXPECT_EQ(accessory->selectedIdentifier(), step.identifier);
        EXPECT_EQ(panel->allowedFileTypes(), std::vector<std::string>{step.identifier});
        // TIFF and PNG warn because only the native format keeps layers, and the native format
        // hides the warning.
        EXPECT_EQ(!accessory->warningView()->isHidden(), step.warning) << step.identifier;
    }
}

// The test responder plays the user. It records the format on offer when the panel opens, picks
// JPEG and returns a file URL.
TEST(SaveAccessoryViewController, TheDocumentSavesAsTheChosenFormatAndKeepsTheChoice) {
    QTemporaryDir temporary;
    const auto controller = std::make_shared<DocumentController>();
    const auto document = std::make_shared<Document>();
    document->setDisplayName("Sketch");
    std::vector<std::string> offered;
    const test::TestResponderScope<NSSavePanel> answer(
        [&](NSSavePanel& panel) -> std::optional<std::vector<URL>> {
            EXPECT_FALSE(panel.isExtensionHidden());
            EXPECT_EQ(panel.accessoryView, document->accessoryViewController().view());
            auto& popup = *document->accessoryViewController().formatPopupButton();
            offered.push_back(popup.currentText().toStdString());
            popup.setCurrentIndex(popup.findText("JPEG"));
            document->accessoryViewController().selectFormat();
            // After JPEG is chosen, the panel resolves the type to the "jpg" extension.
            EXPECT_EQ(panel.resolvedFileTypes().at(0).extensions.at(0), "jpg");
            return std::vector<URL>{
                URL::fileURL(temporary.filePath("Sketch.jpg").toStdString(), false)};
        });
    const auto first = document->runSavePanel();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->typeName, "public.jpeg");
    EXPECT_EQ(first->url.lastPathComponent(), "Sketch.jpg");
    EXPECT_TRUE(document->runSavePanel());
    // The first run offered the default TIFF and the second offered JPEG, so the choice persists
    // on the document's accessory.
    EXPECT_EQ(offered, (std::vector<std::string>{"TIFF", "JPEG"})) << "the last choice stays";
    // A responder that returns nothing acts as a cancel, so runSavePanel returns an empty result.
    NSSavePanel::setTestResponder([](NSSavePanel&) { return std::nullopt; });
    EXPECT_FALSE(document->runSavePanel());
}

} // namespace
} // namespace velmora
