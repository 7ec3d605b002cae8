/*
 * Keeps one base brush per tool, stored in user defaults, plus in-memory live brushes that
 * override them until a new base brush is set. The current tool is the persistent tool, except
 * that the brush turns into the eraser while the stylus eraser is in use. Delegates hear about the
 * active brush just before and after each change, and about the tool only when the effective tool
 * changes. Base brushes are read at construction and written only by save.
 */
#include "Brushes/DrawingSettings.hpp"

#include "coding/BinaryPropertyListDefaultsFormat.hpp"
#include "coding/KeyedArchiver.hpp"
#include "coding/KeyedUnarchiver.hpp"
#include "foundation/LogHandles.hpp"
#include "foundation/UserDefaults.hpp"

namespace velmora {

namespace {

// The base brushes as the archive holds them: since tools are neither strings
// nor integers, one flat list alternating a tool's raw value and its brush.
struct ToolBrushes {
    // Ordered by tool, so the encoded list follows the tool order.
    std::map<DrawingTool, Brush> brushes;

    void encode(Encoder& encoder) const {
        // The list alternates tool and brush: two tools give four entries, tool, brush, tool,
        // brush.
        UnkeyedEncodingContainer list = encoder.unkeyedContainer();
        for (const auto& [tool, brush] : brushes) {
            list.encode(tool);
            list.encode(brush);
        }
    }
    static ToolBrushes decode(Decoder& decoder) {
        UnkeyedDecodingContainer list = decoder.unkeyedContainer();
        ToolBrushes out;
        // Reads pairs until the list ends; a tool listed twice keeps its later brush.
        while (!list.isAtEnd()) {
            const DrawingTool tool = list.decode<DrawingTool>();
            out.brushes.insert_or_assign(tool, list.decode<Brush>());
        }
        return out;
    }
};

} // namespace

DrawingSettings& DrawingSettings::shared() {
    // The engine's first use of the standard store: its file is a binary property list.
    static DrawingSettings settings(
        (BinaryPropertyListDefaultsFormat::install(), UserDefaults::standard()));
    return settings;
}

const NSColorRef& DrawingSettings::defaultColor() {
    return NSColor::cyanColor();
}

DrawingSettings::DrawingSettings(UserDefaults& defaults) : defaults_(defaults) {
    load();
}

DrawingSettings::Tool DrawingSettings::currentTool() const {
    // The stylus eraser overrides only the brush: with the eraser or another tool held
    // persistently, the flag changes nothing.
    return persistentTool_ == Tool::brush && usingStylusEraser_ ? Tool::eraser : persistentTool_;
}

Brush DrawingSettings::liveBrush() const {
    if (const auto it = liveBrushes_.find(currentTool()); it != liveBrushes_.end()) {
        return it->second;
    }
    // Falls back from the live brush to the base brush, then to a default Brush for a tool with
    // neither.
    return baseBrush();
}

Brush DrawingSettings::baseBrush() const {
    if (const auto it = baseBrushes_.find(currentTool()); it != baseBrushes_.end()) {
        return it->second;
    }
    return Brush();
}

void DrawingSettings::notifyWillChange() {
    const Brush brush = liveBrush();
    delegates |
        [&](DrawingSettingsDelegate& d) { d.drawingSettingsWillChangeActiveBrush(*this, brush); };
}

void DrawingSettings::notifyDidChange() {
    const Brush brush = liveBrush();
    delegates |
        [&](DrawingSettingsDelegate& d) { d.drawingSettingsDidChangeActiveBrush(*this, brush); };
}

void DrawingSettings::setLiveBrush(const Brush& brush) {
    notifyWillChange();
    liveBrushes_.insert_or_assign(currentTool(), brush);
    notifyDidChange();
}

void DrawingSettings::setBaseBrush(const Brush& brush) {
    // The live brush is dropped before the will-change notice, so that notice reports the old base
    // brush rather than the discarded live one; nothing reaches the defaults until save.
    liveBrushes_.erase(currentTool());
    notifyWillChange();
    baseBrushes_.insert_or_assign(currentTool(), brush);
    notifyDidChange();
}

template <class F> void DrawingSettings::changingTool(F&& store) {
    const Tool before = currentTool();
    store();
    const Tool after = currentTool();
    // Only a change of the effective tool is sent; e.g. turning the stylus eraser on while the
    // persistent tool is the eraser sends nothing.
    if (after != before) {
        delegates |
            [&](DrawingSettingsDelegate& d) { d.drawingSettingsDidUpdateActiveTool(*this, after); };
    }
}

void DrawingSettings::setUsingStylusEraser(bool value) {
    changingTool([&] { usingStylusEraser_ = value; });
}

void DrawingSettings::setPersistentTool(Tool tool) {
    changingTool([&] { persistentTool_ = tool; });
}

void DrawingSettings::load() {
    const std::optional<DefaultsValue> stored = defaults_.objectForKey(defaultsKey);
    if (!stored) {
        return;
    }
    if (const DefaultsValue::Data* data = stored->dataValue()) {
        try {
            KeyedUnarchiver unarchiver{std::span<const std::uint8_t>(*data)};
            // An archive without the entry counts as nothing stored and is not kept aside.
            if (!unarchiver.containsValue("BaseBrushes")) {
                return;
            }
            if (std::optional<ToolBrushes> decoded =
                    unarchiver.decodeDecodable<ToolBrushes>("BaseBrushes")) {
                baseBrushes_ = std::move(decoded->brushes);
                return;
            }
        } catch (const std::exception&) {
            // Not a keyed archive at all: damaged like an entry that does not decode.
        }
    }
    // Starting from defaults must not cost the user the stored brushes for
    // good, as the next save would overwrite them.
    drawingEngineLogs().error("Stored drawing settings are unreadable; kept under %{public}@",
                              damagedDefaultsKey);
    // The unreadable value is copied aside; the original key stays until save overwrites it, and
    // the base brushes stay as they were.
    defaults_.set(*stored, damagedDefaultsKey);
}

void DrawingSettings::save() {
    std::vector<std::uint8_t> data;
    try {
        KeyedArchiver archiver(true);
        archiver.encodeEncodable(ToolBrushes{baseBrushes_}, "BaseBrushes");
        data = archiver.encodedData();
    } catch (const std::exception& error) {
        drawingEngineLogs().error("Drawing settings not saved: %{public}@", error.what());
        return;
    }
    defaults_.set(std::move(data), defaultsKey);
}

} // namespace velmora
