// How index paths are encoded and decoded, in JSON among others.
#include "UtilityPanels/Layers/IndexPathCoding.hpp"

#include "coding/JSONDecoder.hpp"
#include "coding/JSONEncoder.hpp"

#include <exception>

namespace velmora {

void Coding<IndexPath>::encode(const IndexPath& path, Encoder& encoder) {
    UnkeyedEncodingContainer list = encoder.unkeyedContainer();
    // Elements go out top level first; an empty path gives an empty list.
    for (const IndexPath::Element index : path) {
        list.encode(index);
    }
}

IndexPath Coding<IndexPath>::decode(Decoder& decoder) {
    UnkeyedDecodingContainer list = decoder.unkeyedContainer();
    IndexPath path;
    while (!list.isAtEnd()) {
        // Reads until the list ends; a failing element throws out of decode, which
        // decodeIndexPathJSON turns into none.
        path.append(list.decode<IndexPath::Element>());
    }
    return path;
}

std::vector<std::uint8_t> encodeIndexPathJSON(const IndexPath& path) {
    const std::string text = JSONEncoder().encode(path);
    // The bytes of the JSON text, with no terminator.
    return {text.begin(), text.end()};
}

std::optional<IndexPath> decodeIndexPathJSON(std::span<const std::uint8_t> data) {
    try {
        // Any std::exception from the decoder, such as malformed text, yields none rather than
        // leaving this function.
        return JSONDecoder().decode<IndexPath>(data);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace velmora
