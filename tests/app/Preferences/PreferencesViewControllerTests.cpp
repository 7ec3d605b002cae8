/*
 * Tests PreferencesViewController's pane against a Preferences over an in-memory UserDefaults.
 * Pane bundles the two and loads the controller's view at construction, so the popups, checkbox
 * and help label exist before any test touches them. The tests check both directions: controls
 * acting as the user write the preferences, and changes made directly on Preferences update the
 * controls. The second case runs only in the four-named-screen child process started by
 * PreferencesScreens.ChildOnFourNamedScreens.
 */
#include "Preferences/PreferencesViewController.hpp"
#include "foundation/UserDefaults.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <gtest/gtest.h>

namespace velmora {
namespace {

using Policy = Preferences::DocumentFormatConversion;

struct Pane {
    // Calling view() first builds the controls; the popup and label accessors are used only after
    // this.
    explicit Pane(UserDefaults& defaults) : preferences(defaults) { controller->view(); }
    // As the user picks an item.
    void choose(QComboBox* popup, int index) {
        popup->setCurrentIndex(index);
        // setCurrentIndex alone does not emit activated, which Qt sends only for user picks, so
        // the signal is emitted by hand to reach the pane's handler.
        emit popup->activated(index);
    }
    QComboBox* screens() const { return controller->preferredScreenPopupButton(); }
    QComboBox* policies() const { return controller->documentConversionPopupButton(); }
    std::string help() const {
        return controller->preferredScreenHelpLabel()->text().toStdString();
    }

    Preferences preferences;
    std::shared_ptr<PreferencesViewController> controller =
        std::make_shared<PreferencesViewController>(preferences);
};

TEST(PreferencesViewController, ControlsStoreAndFollowThePreferences) {
    UserDefaults defaults(std::nullopt);
    // Values are stored before the pane is built, so the controls must pick them up at load time.
    defaults.set("nonsense", "Document Format Conversion");
    defaults.set(true, "Allow Drawing with Mouse");
    Pane pane(defaults);
    // The screen popup lists one item per connected screen after a leading "None" item at index 0.
    ASSERT_EQ(pane.screens()->count(), QGuiApplication::screens().size() + 1);
    EXPECT_EQ(pane.screens()->itemText(0), "None");
    EXPECT_EQ(pane.policies()->currentData(), "ask");
    EXPECT_TRUE(pane.controller->allowDrawingWithMouseButton()->isChecked());
    EXPECT_EQ(pane.help(), "New documents will open in active screen.");

    // The box starts checked from the stored true, so this click unchecks it and stores false.
    pane.controller->allowDrawingWithMouseButton()->click();
    EXPECT_EQ(defaults.objectForKey("Allow Drawing with Mouse"), DefaultsValue(false));
    pane.choose(pane.policies(), pane.policies()->findData("convertAlways"));
    EXPECT_EQ(pane.preferences.documentFormatConversion(), Policy::convertAlways);

    // Set on Preferences directly rather than through the pane; the popup and checkbox must
    // follow.
    pane.preferences.setDocumentFormatConversion(Policy::keepAlways); // from elsewhere
    pane.preferences.setAllowDrawingWithMouse(true);
    EXPECT_EQ(pane.policies()->currentData(), "keepAlways");
    EXPECT_TRUE(pane.controller->allowDrawingWithMouseButton()->isChecked());
}

// Runs on the named screens of PreferencesScreens.ChildOnFourNamedScreens.
TEST(PreferencesOnNamedScreens, PaneTellsNoneByPosition) {
    if (!qEnvironmentVariableIsSet("VELMORA_TEST_NAMED_SCREENS")) {
        GTEST_SKIP() << "runs inside PreferencesScreens.ChildOnFourNamedScreens";
    }
    UserDefaults defaults(std::nullopt);
    Pane pane(defaults);
    int screenNamedNone = -1; // the item after the pane's own "None"
    // Starts at 1 to skip the pane's own "None"; the configured screen named "None" is the only
    // later match.
    for (int i = 1; i < pane.screens()->count(); ++i) {
        if (pane.screens()->itemText(i) == "None") {
            screenNamedNone = i;
        }
    }
    ASSERT_GT(screenNamedNone, 0);
    pane.choose(pane.screens(), screenNamedNone);
    EXPECT_EQ(defaults.stringForKey("Preferred Screen"), "None");
    // The selection stays on the screen's item rather than moving to index 0, although both read
    // "None".
    EXPECT_EQ(pane.screens()->currentIndex(), screenNamedNone);
    EXPECT_EQ(pane.help(),
              "New documents will always open on display \"None\" unless it is unavailable.");
    pane.choose(pane.screens(), 0);
    // Choosing the leading item removes the key entirely instead of storing the text "None".
    EXPECT_EQ(defaults.objectForKey("Preferred Screen"), std::nullopt);
    EXPECT_EQ(pane.help(), "New documents will open in active screen.");
}

} // namespace
} // namespace velmora
