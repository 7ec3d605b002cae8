/*
 * Exercises how a flat image that is read is either converted to the native layered type or kept
 * in its format. The outcome depends on the documentFormatConversionKey preference and on the
 * conversion panel's answer. The fixture stands in for the panel with a responder that ticks the
 * check box and clicks a button as a person would. Any NSAlert counts as a failure. After each
 * test the preference and responders are cleared so cases cannot leak into one another. Documents
 * are read directly with Document::read, with type, URL and viewing mode set first.
 */
#include "Document/Document.hpp"
#include "Document/DocumentConversionController.hpp"
#include "Preferences/Preferences.hpp"
#include "app/Document/DocumentTestSupport.hpp"
#include "desktop/application/NSApplication.hpp"
#include "desktop/dialogs/NSAlert.hpp"
#include "foundation/UserDefaults.hpp"

#include <QCheckBox>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>

namespace velmora {
namespace {

using Answer = ConversionControllerResponse;
const std::string native = "com.tovik.velmora-image";

class DocumentConversionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temporary.isValid());
        folder = temporary.path().toStdString();
        // No alert is expected in these tests: any one is recorded as a failure and dismissed.
        NSAlert::setTestResponder([](const NSAlert& alert) {
            ADD_FAILURE() << alert.messageText;
            return NSAlertFirstButtonReturn;
        });
    }
    void TearDown() override {
        DocumentConversionController::testResponder() = nullptr;
        NSAlert::setTestResponder(nullptr);
        // Removed so the next test starts with no stored policy.
        UserDefaults::standard().removeObjectForKey(Preferences::documentFormatConversionKey);
    }
    // Answers the panel as a person would: the check box, then a button.
    void answerWith(std::optional<Answer> answer) {
        // A nullopt answer means the panel is not expected; if it appears anyway it is still
        // answered with convert and its title recorded, so the title count exposes it.
        panelTitles.clear();
        DocumentConversionController::testResponder() =
            [this, answer](DocumentConversionViewController& panel) {
                panelTitles.push_back(panel.titleField()->text().toStdString());
                const Answer chosen = answer.value_or(Answer::convert);
                // The check box is ticked only for the Always answers: keepAlways is box plus
                // Keep, convertAlways is box plus Convert.
                panel.alwaysApplyButton()->setChecked(chosen == Answer::keepAlways ||
                                                      chosen == Answer::convertAlways);
                if (chosen == Answer::keep || chosen == Answer::keepAlways) {
                    panel.keepButton()->click();
                } else {
                    panel.convertButton()->click();
                }
            };
    }
    // Type, URL and viewing mode are set before read(), which uses them to decide on conversion;
    // viewing mode, for one, prevents it.
    std::shared_ptr<Document> open(const std::string& name, const std::string& type,
                                   const std::vector<uint8_t>& bytes, bool viewing = false) {
        test::writeFile(folder / name, bytes);
        const URL url = URL::fileURL(folder / name, false);
        auto document = std::make_shared<Document>();
        document->setFileType(type);
        document->setFileURL(url);
        document->setInViewingMode(viewing);
        document->read(url, type);
        return document;
    }

    QTemporaryDir temporary;
    std::filesystem::path folder;
    std::vector<std::string> panelTitles;
};

TEST_F(DocumentConversionTest, TypePolicyAndAnswerDecideTheOpenedDocument) {
    const auto png = test::pngOf(*test::asymmetricPicture());
    struct Case {
        const char* file;
        std::string type;
        std::vector<uint8_t> bytes;
        std::optional<const char*> policy;
        std::optional<Answer> answer; // the panel is shown when set
        bool converted;
        const char* policyAfter;
    };
    // Traced: a GIF converts silently even under keepAlways. A PNG with no policy asks, and
    // keepAlways is stored. keepAlways then keeps it silently. "ask" with Convert converts and
    // leaves "ask". The unrecognised "maybe" asks, and convertAlways replaces it. A JPEG under
    // convertAlways converts silently.
    const std::vector<Case> cases{
        {"Cat.gif", "com.compuserve.gif", test::tinyGif(), "keepAlways", {}, true, "keepAlways"},
        {"Cat.png", "public.png", png, {}, Answer::keepAlways, false, "keepAlways"},
        {"Cat.png", "public.png", png, "keepAlways", {}, false, "keepAlways"},
        {"Cat.png", "public.png", png, "ask", Answer::convert, true, "ask"},
        {"Cat.png", "public.png", png, "maybe", Answer::convertAlways, true, "convertAlways"},
        {"Cat.jpg",
         "public.jpeg",
         ImageCodecs::encode(*test::quadrantPicture(), NSBitmapImageFileType::jpeg),
         "convertAlways",
         {},
         true,
         "convertAlways"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.policy.value_or("none"));
        if (c.policy) {
            UserDefaults::standard().set(std::string(*c.policy),
                                         Preferences::documentFormatConversionKey);
        } else {
            UserDefaults::standard().removeObjectForKey(Preferences::documentFormatConversionKey);
        }
        answerWith(c.answer);
        const auto document = open(c.file, c.type, c.bytes);
        EXPECT_EQ(panelTitles.size(), c.answer ? 1u : 0u);
        if (c.answer) {
            EXPECT_EQ(panelTitles.front(),
                      "The document \"" + std::string(c.file) + "\" does not support layers.");
        }
        // A converted document takes the native type and loses its file URL, yet its display name
        // stays the file's stem.
        EXPECT_EQ(document->fileType(), c.converted ? native : c.type);
        EXPECT_EQ(document->fileURL().has_value(), !c.converted);
        EXPECT_EQ(document->displayName(), "Cat");
        EXPECT_EQ(document->autosavesInPlace(), c.converted) << "flat files are never autosaved";
        EXPECT_EQ(UserDefaults::standard()
                      .stringForKey(Preferences::documentFormatConversionKey)
                      .value_or(""),
                  c.policyAfter);
        EXPECT_TRUE(std::filesystem::exists(folder / c.file)) << "the image is left as it was";
    }
}

// Reverting a PNG that was kept must not convert it, even after the policy turns to convertAlways;
// a document read in viewing mode keeps its type and gets a preview canvas; neither shows the
// panel.
TEST_F(DocumentConversionTest, RevertViewingAndNativeNeverConvert) {
    UserDefaults::standard().set(std::string("keepAlways"),
                                 Preferences::documentFormatConversionKey);
    answerWith(std::nullopt);
    const auto document = open("Kept.png", "public.png", test::pngOf(*test::asymmetricPicture()));
    UserDefaults::standard().set(std::string("convertAlways"),
                                 Preferences::documentFormatConversionKey);
    EXPECT_TRUE(document->revertToSaved());
    EXPECT_EQ(document->fileType(), "public.png");
    const auto viewed =
        open("Viewed.png", "public.png", test::pngOf(*test::asymmetricPicture()), true);
    EXPECT_EQ(viewed->fileType(), "public.png");
    EXPECT_TRUE(viewed->previewCanvas());
    EXPECT_TRUE(panelTitles.empty());
}

TEST_F(DocumentConversionTest, TheTitleBarCloseEndsThePanelAsKeepingTheFormat) {
    const auto png = test::pngOf(*test::asymmetricPicture());
    // Runs with the check box both off and on, since a dismissal must not store a policy even when
    // the box is ticked.
    for (const bool alwaysChecked : {false, true}) {
        SCOPED_TRACE(alwaysChecked ? "check box on" : "check box off");
        UserDefaults::standard().removeObjectForKey(Preferences::documentFormatConversionKey);
        int closes = 0;
        DocumentConversionController::testResponder() =
            [&closes, alwaysChecked](DocumentConversionViewController& panel) {
                panel.alwaysApplyButton()->setChecked(alwaysChecked);
                // The close goes through the panel's top-level native window, which must exist for
                // this path.
                QWindow* handle = panel.view()->window()->windowHandle();
                ASSERT_NE(handle, nullptr);
                // The title bar's close button reaches the top-level window this way.
                handle->close();
                ++closes;
                // A modal run the close left going would never return: answer
                // for the person so that the test fails instead of hanging.
                QTimer::singleShot(2000, panel.view(), [&panel] {
                    if (panel.view()->isVisible() || NSApplication::shared().modalWindow()) {
                        ADD_FAILURE() << "the close left the modal run going";
                        panel.keepButton()->click();
                    }
                });
            };
        // read() returns only once the panel's modal run has ended, so closes must be exactly one
        // here.
        const auto document = open("Closed.png", "public.png", png);
        EXPECT_EQ(closes, 1);
        EXPECT_EQ(document->fileType(), "public.png") << "closing keeps the format";
        EXPECT_TRUE(document->fileURL().has_value());
        EXPECT_NE(document->layeredCanvas(), nullptr) << "the picture opens";
        EXPECT_FALSE(UserDefaults::standard()
                         .stringForKey(Preferences::documentFormatConversionKey)
                         .has_value())
            << "a dismissal is never made permanent";
        // No modal window may remain after the panel was closed from its title bar.
        EXPECT_EQ(NSApplication::shared().modalWindow(), nullptr);
    }
}

} // namespace
} // namespace velmora
