/*
 * Converts drawing tools to and from their integers and display names. Decoding reads one integer
 * and accepts only 0 to 2; any other value throws a data-corrupted error carrying the coding path
 * and the bad number.
 */
#include "Brushes/DrawingTool.hpp"

namespace velmora {

std::optional<DrawingTool> drawingToolFromRawValue(std::int64_t rawValue) {
    if (rawValue < 0 || rawValue > 2) {
        return std::nullopt;
    }
    return static_cast<DrawingTool>(rawValue);
}

std::string_view name(DrawingTool tool) {
    switch (tool) {
    case DrawingTool::brush:
        return "Brush";
    case DrawingTool::eraser:
        return "Eraser";
    case DrawingTool::move:
        return "Move";
    }
    // Reached only by a value outside the three enumerators, such as one made by a cast.
    return "";
}

void Coding<DrawingTool>::encode(DrawingTool tool, Encoder& encoder) {
    encoder.singleValueContainer().encode(rawValue(tool));
}

DrawingTool Coding<DrawingTool>::decode(Decoder& decoder) {
    const std::int64_t raw = decoder.singleValueContainer().decode<std::int64_t>();
    if (const std::optional<DrawingTool> tool = drawingToolFromRawValue(raw)) {
        return *tool;
    }
    throw DecodingError::dataCorrupted(
        {decoder.codingPath(),
         "Cannot initialize Tool from invalid Int value " + std::to_string(raw)});
}

} // namespace velmora
