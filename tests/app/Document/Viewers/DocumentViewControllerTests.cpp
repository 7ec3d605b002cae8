/*
 * Tests that a document's window content connects its drawing tab to the document's layered
 * canvas. The drawing controller is made when content is set, whether that happens before or after
 * the window controllers exist. The document's bitmap provider is that controller, and the tab
 * view shows the drawing view.
 */
#include "Document/Document.hpp"
#include "Document/Viewers/DocumentStoryboard.hpp"
#include "Document/Viewers/DocumentViewController.hpp"
#include "Document/Viewers/DrawingViewController.hpp"
#include "app/Drawing/DrawingTestSupport.hpp"
#include "desktop/documents/NSDocumentController.hpp"
#include "desktop/windows/NSWindow.hpp"
#include "desktop/windows/NSWindowController.hpp"

#include <gtest/gtest.h>

using namespace velmora;
using velmora::testing::side;

namespace {

// Closing a document tells the shared controller, which then is this one.
struct DocumentWindowContent : ::testing::Test {
    std::shared_ptr<NSDocumentController> documents = std::make_shared<NSDocumentController>();
    // Other tests register stand-in windows under the same name.
    void SetUp() override { registerDocumentStoryboard(); }
};

// Expects exactly one window controller and returns its content as a DocumentViewController, or
// null if the cast fails.
std::shared_ptr<DocumentViewController> contentOf(Document& document) {
    EXPECT_EQ(document.windowControllers().size(), 1u);
    return std::dynamic_pointer_cast<DocumentViewController>(
        document.windowControllers().front()->contentViewController());
}

} // namespace

// Here the content is set before the window is made, so the drawing tab is set up while the window
// loads.
TEST_F(DocumentWindowContent, ALayeredDocumentOpensWithItsCanvasSetUp) {
    auto document = std::make_shared<Document>();
    const auto canvas = LayeredCanvas::make({side, side, 1});
    document->setContent(canvas);
    document->makeWindowControllers();
    const auto content = contentOf(*document);
    ASSERT_NE(content, nullptr);
    const auto& drawing = content->drawingViewController();
    EXPECT_EQ(drawing->representedObject(), document) << "handed down to the canvas tab";
    ASSERT_NE(drawing->drawingController(), nullptr);
    EXPECT_EQ(drawing->drawingController()->canvas(), canvas);
    // The document reads its bitmaps through the drawing controller.
    EXPECT_EQ(document->bitmapProvider(), drawing->drawingController());
    ASSERT_NE(content->tabView(), nullptr);
    EXPECT_EQ(content->tabView()->currentWidget(), drawing->view());
    // Closing each document keeps it from lingering in the fixture's document controller.
    document->close();
}

// A document without content makes no drawing controller, and setting the content later creates
// one over the new canvas.
TEST_F(DocumentWindowContent, ContentSetLaterIsSetUpAndAnEmptyDocumentHasNoController) {
    auto document = std::make_shared<Document>();
    document->makeWindowControllers();
    const auto content = contentOf(*document);
    ASSERT_NE(content, nullptr);
    const auto& drawing = content->drawingViewController();
    EXPECT_EQ(drawing->drawingController(), nullptr);
    const auto canvas = LayeredCanvas::make({side, side, 1});
    document->setContent(canvas);
    ASSERT_NE(drawing->drawingController(), nullptr);
    EXPECT_EQ(drawing->drawingController()->canvas(), canvas);
    document->close();
}
