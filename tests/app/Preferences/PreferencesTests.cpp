/*
 * Tests Preferences over a UserDefaults built with std::nullopt. Recorder is installed as the
 * delegate and captures the stored value of one key at each change notification, which proves the
 * value is written before the delegate is told. Screen preferences are stored by display name, and
 * they need screens with known names. Those screens exist only under Qt's offscreen platform
 * started with a configuration file. So ChildOnFourNamedScreens re-runs this binary, filtered to
 * the PreferencesOnNamedScreens cases, in a child process with that configuration and a marker
 * variable set.
 */
#include "Preferences/Preferences.hpp"
#include "foundation/UserDefaults.hpp"
#include "support/ChildProcess.hpp"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace velmora {
namespace {

using Policy = Preferences::DocumentFormatConversion;
using Values = std::vector<std::optional<DefaultsValue>>;

// Records the stored value of `key` each time the delegate is told.
struct Recorder final : PreferencesDelegate {
    // Only the view is kept, so the key's characters must outlive the recorder; the tests pass
    // Preferences' own key constants.
    explicit Recorder(std::string_view key) : key(key) {}
    void preferencesDidChange(Preferences& preferences) override {
        seen.push_back(preferences.defaults().objectForKey(key));
    }
    std::string_view key;
    Values seen;
};

TEST(Preferences, DefaultsAndUncheckingStoresFalse) {
    UserDefaults defaults(std::nullopt);
    Preferences preferences(defaults);
    EXPECT_EQ(preferences.preferredScreen(), nullptr);
    EXPECT_FALSE(preferences.allowDrawingWithMouse());
    EXPECT_EQ(preferences.documentFormatConversion(), Policy::ask);
    auto recorder = std::make_shared<Recorder>(Preferences::allowDrawingWithMouseKey);
    preferences.delegate = recorder;
    preferences.setAllowDrawingWithMouse(true);
    preferences.setAllowDrawingWithMouse(false);
    EXPECT_FALSE(preferences.allowDrawingWithMouse());
    // Unchecking stores an explicit false rather than removing the key, so both notifications see
    // a value.
    EXPECT_EQ(recorder->seen, (Values{DefaultsValue(true), DefaultsValue(false)}));
}

TEST(Preferences, PolicyIsStoredByNameAndAnythingElseReadsAsAsk) {
    UserDefaults defaults(std::nullopt);
    Preferences preferences(defaults);
    for (const auto& [policy, text] : {std::pair{Policy::keepAlways, "keepAlways"},
                                       {Policy::convertAlways, "convertAlways"},
                                       {Policy::ask, "ask"}}) {
        preferences.setDocumentFormatConversion(policy);
        // The policy is written as its exact case-sensitive name under this key.
        EXPECT_EQ(defaults.stringForKey("Document Format Conversion"), text);
        EXPECT_EQ(preferences.documentFormatConversion(), policy) << text;
    }
    for (const DefaultsValue& stored :
         {DefaultsValue("Ask"), DefaultsValue("sometimes"), DefaultsValue(std::int64_t{1})}) {
        defaults.set(stored, "Document Format Conversion");
        // Reading matches names exactly: "Ask" with a capital, an unknown word and a non-string
        // integer all fall back to ask.
        EXPECT_EQ(preferences.documentFormatConversion(), Policy::ask);
    }
}

// Named screens come from the offscreen platform's configuration file, read only
// at start-up, so this case runs in a child process of this test program.
constexpr const char* namedScreensVariable = "VELMORA_TEST_NAMED_SCREENS";

TEST(PreferencesOnNamedScreens, DuplicatesGiveTheFirstAndMissingGivesNone) {
    // Without the marker variable the screens are the platform's defaults, so the case only runs
    // in the child.
    if (!qEnvironmentVariableIsSet(namedScreensVariable)) {
        GTEST_SKIP() << "runs inside PreferencesScreens.ChildOnFourNamedScreens";
    }
    const QList<QScreen*> screens = QGuiApplication::screens();
    const auto first = [&](std::string_view name) {
        auto found = std::find_if(screens.begin(), screens.end(),
                                  [&](QScreen* s) { return displayName(*s) == name; });
        return found == screens.end() ? nullptr : *found;
    };
    // Takes the last of the two screens named "HDMI-1", so storing it and reading it back can show
    // which twin the name resolves to.
    const QScreen* lastTwin = *std::find_if(screens.rbegin(), screens.rend(),
                                            [](QScreen* s) { return displayName(*s) == "HDMI-1"; });
    // If both searches found the same screen, the duplicate check below would prove nothing.
    ASSERT_NE(lastTwin, first("HDMI-1"));
    UserDefaults defaults(std::nullopt);
    Preferences preferences(defaults);
    auto recorder = std::make_shared<Recorder>(Preferences::preferredScreenKey);
    preferences.delegate = recorder;

    preferences.setPreferredScreen(lastTwin);
    // Only the name is stored, so reading it back gives the first screen with that name, not the
    // one passed in.
    EXPECT_EQ(preferences.preferredScreen(), first("HDMI-1"));
    preferences.setPreferredScreen(first("None")); // a screen, not the pane's "None"
    EXPECT_EQ(preferences.preferredScreen(), first("None"));
    // Clearing removes the key; the recorder sees std::nullopt as its third value.
    preferences.setPreferredScreen(nullptr);
    EXPECT_EQ(preferences.preferredScreen(), nullptr);
    EXPECT_EQ(recorder->seen,
              (Values{DefaultsValue("HDMI-1"), DefaultsValue("None"), std::nullopt}));
    // A stored name that matches no screen reads as no screen, and reading it leaves the stored
    // string in place.
    defaults.set("DP-9", "Preferred Screen");
    EXPECT_EQ(preferences.preferredScreen(), nullptr);
    EXPECT_EQ(defaults.stringForKey("Preferred Screen"), "DP-9");
}

TEST(PreferencesScreens, ChildOnFourNamedScreens) {
    if (qEnvironmentVariableIsSet(namedScreensVariable)) {
        GTEST_SKIP() << "already the child";
    }
    // The temporary folder and its configuration file live until this test returns, after the
    // child has finished reading them.
    QTemporaryDir folder;
    QFile config(folder.filePath("screens.json"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(R"({"screens": [
        {"name": "HDMI-1", "x": 0, "y": 0, "width": 800, "height": 600, "logicalDpi": 96},
        {"name": "DP-2", "x": 800, "y": 0, "width": 800, "height": 600, "logicalDpi": 96},
        {"name": "HDMI-1", "x": 1600, "y": 0, "width": 800, "height": 600, "logicalDpi": 96},
        {"name": "None", "x": 2400, "y": 0, "width": 800, "height": 600, "logicalDpi": 96}]})");
    // Closing flushes the JSON to disk before the child process starts and reads it.
    config.close();
    // Re-runs this same executable so the offscreen platform reads the four-screen file at
    // start-up; the marker variable makes the child run the named-screen cases and skip this one.
    const auto child = test::runChild(
        QCoreApplication::applicationFilePath().toStdString(),
        {"--gtest_filter=PreferencesOnNamedScreens.*"},
        {{"QT_QPA_PLATFORM", "offscreen:configfile=" + config.fileName().toStdString()},
         {namedScreensVariable, "1"}});
    EXPECT_EQ(child.exitCode, 0) << child.output;
    // Exactly two cases must pass in the child: this file's named-screen case and the pane's
    // PaneTellsNoneByPosition. A skip or a missing case changes the count.
    EXPECT_NE(child.output.find("[  PASSED  ] 2 tests."), std::string::npos) << child.output;
}

} // namespace
} // namespace velmora
