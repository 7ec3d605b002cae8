/*
 * Drives DrawingSettings against a real UserDefaults store kept in a fresh temporary folder for
 * each test. The settings keep a saved base brush for each tool with an unsaved live brush over
 * it. They switch to the eraser while the stylus eraser end is in use, and they tell weakly held
 * delegates about brush and tool changes. save writes the base brushes as one archive under
 * defaultsKey, and reading a damaged archive falls back to defaults and copies the bad value to
 * damagedDefaultsKey. Restart cases build a second store over the same folder with reopened.
 */
#include "Brushes/DrawingSettings.hpp"
#include "coding/BinaryPropertyListDefaultsFormat.hpp"
#include "coding/KeyedArchiver.hpp"
#include "coding/KeyedUnarchiver.hpp"
#include "foundation/UserDefaults.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace velmora;
using Tool = DrawingSettings::Tool;

namespace {

// Logs every delegate call as text and reads liveBrush inside each call, so the tests see what the
// live brush is at the moment of each will and did notification.
class Recorder final : public DrawingSettingsDelegate {
public:
    std::vector<std::string> events;

    void drawingSettingsWillChangeActiveBrush(DrawingSettings& settings,
                                              const Brush& brush) override {
        events.push_back("will " + brush.name + " live " + settings.liveBrush().name);
    }
    void drawingSettingsDidChangeActiveBrush(DrawingSettings& settings,
                                             const Brush& brush) override {
        events.push_back("did " + brush.name + " live " + settings.liveBrush().name);
    }
    void drawingSettingsDidUpdateActiveTool(DrawingSettings&, DrawingTool tool) override {
        events.push_back("tool " + std::string(name(tool)));
    }
};

Brush named(const std::string& name, std::uint64_t stabilization = 0) {
    Brush brush;
    brush.name = name;
    brush.stabilization = stabilization;
    return brush;
}

class DrawingSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("velmora-settings-" + std::to_string(std::random_device()()));
        std::filesystem::create_directories(folder_);
        defaults_ = std::make_unique<UserDefaults>(folder_);
    }
    void TearDown() override {
        // The store is released before its folder is removed.
        defaults_.reset();
        std::filesystem::remove_all(folder_);
    }
    // A second store over the same folder, as after a restart.
    std::unique_ptr<UserDefaults> reopened() const {
        return std::make_unique<UserDefaults>(folder_);
    }

    std::filesystem::path folder_;
    std::unique_ptr<UserDefaults> defaults_;
};

} // namespace

TEST_F(DrawingSettingsTest, StartsWithFreshDefaultBrushesForEveryTool) {
    DrawingSettings settings(*defaults_);
    EXPECT_EQ(settings.currentTool(), Tool::brush);
    EXPECT_FALSE(settings.usingStylusEraser());
    EXPECT_EQ(*settings.color, *DrawingSettings::defaultColor());
    EXPECT_EQ(*DrawingSettings::defaultColor(), *NSColor::cyanColor());
    // The move tool has no drawing settings, yet selecting it still hands out a default brush.
    for (Tool tool : {Tool::brush, Tool::eraser, Tool::move}) {
        settings.setPersistentTool(tool);
        EXPECT_EQ(settings.baseBrush().name, "Unnamed brush");
        EXPECT_EQ(settings.liveBrush().name, "Unnamed brush");
        // Nothing is stored for any tool, so each read builds a new default brush with its own
        // identifier, and two reads never compare equal.
        EXPECT_NE(settings.baseBrush(), settings.baseBrush()) << "each read is a new brush";
        EXPECT_NE(settings.liveBrush(), settings.liveBrush());
    }
}

TEST_F(DrawingSettingsTest, ToolValues) {
    // Raw values 0, 1 and 2 map to brush, eraser and move. Any other value has no tool, and
    // decoding 3 throws.
    EXPECT_EQ(drawingToolFromRawValue(0), Tool::brush);
    EXPECT_EQ(drawingToolFromRawValue(1), Tool::eraser);
    EXPECT_EQ(drawingToolFromRawValue(2), Tool::move);
    EXPECT_FALSE(drawingToolFromRawValue(3).has_value());
    EXPECT_FALSE(drawingToolFromRawValue(-1).has_value());
    EXPECT_EQ(name(Tool::eraser), "Eraser");
    EXPECT_EQ(name(Tool::move), "Move");
    EXPECT_TRUE(hasDrawingSettings(Tool::brush));
    EXPECT_TRUE(hasDrawingSettings(Tool::eraser));
    EXPECT_FALSE(hasDrawingSettings(Tool::move));
    EXPECT_EQ(ValueDecoder().decode<DrawingTool>(CodedValue(1)), Tool::eraser);
    EXPECT_THROW(ValueDecoder().decode<DrawingTool>(CodedValue(3)), DecodingError);
}

TEST_F(DrawingSettingsTest, BrushChangesComeInPairsWithTheLiveBrushAsItReads) {
    DrawingSettings settings(*defaults_);
    auto recorder = std::make_shared<Recorder>();
    settings.delegates += std::static_pointer_cast<DrawingSettingsDelegate>(recorder);

    settings.setBaseBrush(named("Base"));
    settings.setLiveBrush(named("Live"));
    settings.modifyLiveBrush([](Brush& b) { b.name = "Live 2"; });
    settings.setBaseBrush(named("Base 2"));
    // The will call receives the live brush about to be replaced, and the did call receives the
    // new one with liveBrush already updated. modifyLiveBrush edits the current live brush and
    // reports the same pair.
    EXPECT_EQ(recorder->events, (std::vector<std::string>{
                                    "will Unnamed brush live Unnamed brush",
                                    "did Base live Base",
                                    "will Base live Base",
                                    "did Live live Live",
                                    "will Live live Live",
                                    "did Live 2 live Live 2",
                                    // The live brush is dropped before the pair.
                                    "will Base live Base",
                                    "did Base 2 live Base 2",
                                }));
    // Setting a base brush replaces any live brush for that tool, so the live brush then reads as
    // the new base.
    EXPECT_EQ(settings.liveBrush().name, "Base 2") << "a new base brush discards the live one";
}

TEST_F(DrawingSettingsTest, TheStylusEraserRedirectsBrushesToTheEraser) {
    DrawingSettings settings(*defaults_);
    settings.setLiveBrush(named("Pen"));
    // The stylus eraser makes the eraser the current tool without changing the persistent tool.
    settings.setUsingStylusEraser(true);
    EXPECT_EQ(settings.currentTool(), Tool::eraser);
    // Live brushes are kept per tool: Rubber goes to the eraser while Pen stays with the brush,
    // and choosing the eraser as the persistent tool later finds Rubber again.
    settings.setLiveBrush(named("Rubber"));
    EXPECT_EQ(settings.liveBrush().name, "Rubber");
    settings.setUsingStylusEraser(false);
    EXPECT_EQ(settings.liveBrush().name, "Pen");
    settings.setPersistentTool(Tool::eraser);
    EXPECT_EQ(settings.liveBrush().name, "Rubber");
}

TEST_F(DrawingSettingsTest, ToolNotificationsOnlyWhenTheEffectiveToolChanges) {
    struct Step {
        std::function<void(DrawingSettings&)> change;
        std::vector<std::string> expected;
    };
    // The effective tool is the eraser when the stylus eraser is in use over the brush tool, and
    // otherwise it is the persistent tool, so move is never replaced. A notification fires only
    // when the effective tool changes, so repeating a setting or switching between two routes to
    // the eraser stays silent.
    const Step steps[] = {
        {[](DrawingSettings& s) { s.setUsingStylusEraser(true); }, {"tool Eraser"}},
        {[](DrawingSettings& s) { s.setUsingStylusEraser(true); }, {}},
        {[](DrawingSettings& s) { s.setUsingStylusEraser(false); }, {"tool Brush"}},
        {[](DrawingSettings& s) { s.setPersistentTool(Tool::brush); }, {}},
        {[](DrawingSettings& s) { s.setUsingStylusEraser(true); }, {"tool Eraser"}},
        {[](DrawingSettings& s) { s.setPersistentTool(Tool::move); }, {"tool Move"}},
        {[](DrawingSettings& s) { s.setUsingStylusEraser(false); }, {}},
        {[](DrawingSettings& s) { s.setUsingStylusEraser(true); }, {}},
        {[](DrawingSettings& s) { s.setPersistentTool(Tool::eraser); }, {"tool Eraser"}},
        {[](DrawingSettings& s) { s.setUsingStylusEraser(false); }, {}},
        // Brush chosen with the eraser end in use: still the eraser.
        {[](DrawingSettings& s) { s.setUsingStylusEraser(true); }, {}},
        {[](DrawingSettings& s) { s.setPersistentTool(Tool::brush); }, {}},
        {[](DrawingSettings& s) { s.setUsingStylusEraser(false); }, {"tool Brush"}},
    };
    DrawingSettings settings(*defaults_);
    auto recorder = std::make_shared<Recorder>();
    settings.delegates += std::static_pointer_cast<DrawingSettingsDelegate>(recorder);
    int index = 0;
    for (const Step& step : steps) {
        recorder->events.clear();
        step.change(settings);
        EXPECT_EQ(recorder->events, step.expected) << "step " << index;
        ++index;
    }
}

TEST_F(DrawingSettingsTest, ReleasedDelegatesDropOut) {
    DrawingSettings settings(*defaults_);
    auto recorder = std::make_shared<Recorder>();
    settings.delegates += std::static_pointer_cast<DrawingSettingsDelegate>(recorder);
    recorder.reset();
    // Delegates are held weakly: once the recorder's last owner lets go, this notification finds
    // it gone and removes it from the list.
    settings.setLiveBrush(named("x"));
    EXPECT_TRUE(settings.delegates.isEmpty());
}

TEST_F(DrawingSettingsTest, SavedBaseBrushesComeBackAfterARestart) {
    Brush pen = named("Pen", 7), rubber = named("Rubber");
    pen.size = 12.5f;
    pen.sizeDependsOnPressure = true;
    {
        DrawingSettings settings(*defaults_);
        settings.setBaseBrush(pen);
        settings.setPersistentTool(Tool::eraser);
        settings.setBaseBrush(rubber);
        settings.setLiveBrush(named("Adjusted"));
        settings.color = NSColor::colorWithSRGBRed(1, 0, 0, 1);
        settings.save();
        // synchronize must succeed so that the second store over the folder finds the saved
        // archive.
        ASSERT_TRUE(defaults_->synchronize());
    }
    const auto store = reopened();
    DrawingSettings restored(*store);
    // The tool is not saved, so the restored settings start on the brush tool.
    EXPECT_EQ(restored.currentTool(), Tool::brush);
    EXPECT_EQ(restored.baseBrush(), pen);
    EXPECT_EQ(restored.liveBrush(), pen);
    restored.setPersistentTool(Tool::eraser);
    EXPECT_EQ(restored.baseBrush(), rubber);
    EXPECT_EQ(restored.liveBrush(), rubber) << "live brushes are not saved";
    restored.setPersistentTool(Tool::move);
    EXPECT_NE(restored.baseBrush(), restored.baseBrush()) << "the move tool had none";
    // The colour is not saved either and returns to the default.
    EXPECT_EQ(*restored.color, *DrawingSettings::defaultColor());
}

TEST_F(DrawingSettingsTest, DamagedStoredValueStartsFromDefaultsAndIsKeptAside) {
    // The three kinds of damage are data that opens like a binary property list but ends three
    // bytes later, a string where data belongs, and empty data.
    const std::vector<std::uint8_t> garbage = {'b', 'p', 'l', 'i', 's', 't', '0', '0', 1, 2, 3};
    const DefaultsValue damaged[] = {DefaultsValue(garbage), DefaultsValue("not data"),
                                     DefaultsValue(std::vector<std::uint8_t>{})};
    for (const DefaultsValue& value : damaged) {
        // Clearing the aside key first means each pass checks only its own damaged value.
        defaults_->removeObjectForKey(DrawingSettings::damagedDefaultsKey);
        defaults_->set(value, DrawingSettings::defaultsKey);
        DrawingSettings settings(*defaults_);
        EXPECT_EQ(settings.baseBrush().name, "Unnamed brush");
        // Reading the damaged value copies it to damagedDefaultsKey before the defaults are used.
        ASSERT_TRUE(defaults_->objectForKey(DrawingSettings::damagedDefaultsKey).has_value());
        EXPECT_TRUE(*defaults_->objectForKey(DrawingSettings::damagedDefaultsKey) == value);
        settings.setBaseBrush(named("New"));
        settings.save();
        EXPECT_TRUE(*defaults_->objectForKey(DrawingSettings::damagedDefaultsKey) == value)
            << "the next save leaves the damaged value alone";
        // A new settings object over the same store reads back the brush just saved, so save
        // replaced the damaged value under defaultsKey.
        EXPECT_EQ(DrawingSettings(*defaults_).baseBrush().name, "New");
    }
}

TEST_F(DrawingSettingsTest, UndecodableBaseBrushesAreKeptAside) {
    struct BadList {
        // Writes the flat list form, a tool raw value followed by a brush, but with tool 3.
        // drawingToolFromRawValue rejects 3, so the whole archive counts as damaged.
        void encode(Encoder& encoder) const {
            UnkeyedEncodingContainer list = encoder.unkeyedContainer();
            list.encode(std::int64_t(3)); // no such tool
            list.encode(named("Ghost"));
        }
    };
    KeyedArchiver archiver(true);
    archiver.encodeEncodable(BadList{}, "BaseBrushes");
    const std::vector<std::uint8_t> data = archiver.encodedData();
    defaults_->set(data, DrawingSettings::defaultsKey);
    DrawingSettings settings(*defaults_);
    EXPECT_EQ(settings.baseBrush().name, "Unnamed brush");
    // The whole archive is kept aside byte for byte, not just the bad entry.
    EXPECT_TRUE(defaults_->dataForKey(DrawingSettings::damagedDefaultsKey) == data);
}

TEST_F(DrawingSettingsTest, AnArchiveWithoutBaseBrushesStartsEmptyQuietly) {
    KeyedArchiver archiver(true);
    // A readable archive that lacks the BaseBrushes key is not damage: defaults are used and
    // nothing is kept aside.
    archiver.encode(true, "Something");
    defaults_->set(archiver.encodedData(), DrawingSettings::defaultsKey);
    DrawingSettings settings(*defaults_);
    EXPECT_EQ(settings.baseBrush().name, "Unnamed brush");
    EXPECT_FALSE(defaults_->objectForKey(DrawingSettings::damagedDefaultsKey).has_value());
}

TEST_F(DrawingSettingsTest, UnsavableBrushesLeaveTheStoredValueAlone) {
    DrawingSettings settings(*defaults_);
    settings.setBaseBrush(named("Good"));
    settings.save();
    const auto before = defaults_->dataForKey(DrawingSettings::defaultsKey);
    ASSERT_TRUE(before.has_value());
    Brush broken = named("Broken");
    broken.size = std::numeric_limits<float>::quiet_NaN();
    // A NaN size cannot be encoded, so this save fails and must leave the earlier archive under
    // defaultsKey as it was instead of erasing it.
    settings.setBaseBrush(broken);
    settings.save();
    EXPECT_TRUE(defaults_->dataForKey(DrawingSettings::defaultsKey) == before);
}

TEST_F(DrawingSettingsTest, StoredFormIsAFlatListOfToolsAndBrushRecords) {
    DrawingSettings settings(*defaults_);
    settings.setPersistentTool(Tool::eraser);
    settings.setBaseBrush(named("Rubber"));
    settings.setPersistentTool(Tool::brush);
    settings.setBaseBrush(named("Pen"));
    settings.save();
    const auto data = defaults_->dataForKey(DrawingSettings::defaultsKey);
    ASSERT_TRUE(data.has_value());
    KeyedUnarchiver unarchiver{std::span<const std::uint8_t>(*data)};
    const auto list =
        unarchiver.decodeObject(KeyedUnarchiver::propertyListClasses(), "BaseBrushes");
    ASSERT_TRUE(list.has_value());
    ASSERT_NE(list->array(), nullptr);
    // Two tools with brushes give four entries that alternate a tool raw value and an 11-key brush
    // record. The move tool has no brush and adds none.
    ASSERT_EQ(list->array()->size(), 4u);
    // Names are keyed by tool so the check does not depend on the order in which the pairs are
    // written.
    std::map<std::int64_t, std::string> names;
    for (size_t i = 0; i < 4; i += 2) {
        const PropertyListObject& tool = (*list->array())[i];
        const PropertyListObject& brush = (*list->array())[i + 1];
        ASSERT_NE(tool.integer(), nullptr);
        ASSERT_NE(brush.dictionary(), nullptr);
        EXPECT_EQ(brush.dictionary()->size(), 11u);
        names[*tool.integer()->int64Value()] = *brush.dictionary()->find("name")->string();
    }
    EXPECT_EQ(names, (std::map<std::int64_t, std::string>{{0, "Pen"}, {1, "Rubber"}}));
}

TEST(DrawingSettingsShared, TheStandardStoreIsWrittenAsABinaryPropertyList) {
    // Once shared() has run, the process-wide UserDefaults file format must be the binary property
    // list format.
    DrawingSettings::shared();
    EXPECT_NE(
        dynamic_cast<const BinaryPropertyListDefaultsFormat*>(UserDefaults::fileFormat().get()),
        nullptr);
}
