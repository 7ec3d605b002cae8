// Pictures that leave without alpha, laid over white as the canvas is shown.
#pragma once

#include "graphics/NSBitmapImageRep.hpp"

#include <cstdint>
#include <memory>

namespace velmora {

// One channel of a straight pixel laid over white, rounded as float to 8 bit
// is everywhere: round(value · alpha / 255 + 255 − alpha). No value lies
// halfway, so the float road of the same sum rounds alike.
constexpr std::uint8_t overWhite(std::uint8_t value, std::uint8_t alpha) {
    return std::uint8_t((unsigned(value) * alpha + 255u * (255u - alpha) + 127u) / 255u);
}

// Straight 8-bit pixels of four channels, alpha last, laid over white in place.
void layOverWhite(std::uint8_t* pixels, std::int64_t count);

// A canvas picture for a file or preview without alpha, laid over white in an
// opaque copy; none when it is opaque already. Only straight interleaved 8-bit
// RGBA, the form of the flattened canvas, is laid: any other form gives none.
std::shared_ptr<NSBitmapImageRep> laidOverWhite(const NSBitmapImageRep& bitmap);

} // namespace velmora
