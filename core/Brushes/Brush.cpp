/*
 * Gives a brush value equality, a readable description and a keyed coding. Equality compares every
 * field, and names match by Unicode canonical equivalence through ICU's NFD normalizer, so
 * differently composed spellings of one name count as the same. Encoding and decoding walk the
 * same key table in the same order. Each float must be finite on both sides and the identifier
 * must parse back as a UUID; a failure reports the coding path with the offending key appended.
 */
#include "Brushes/Brush.hpp"

#include "coding/Coding.hpp"
#include "foundation/NumberText.hpp"

#include <cmath>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <utility>

namespace velmora {

namespace {

// Stored key names in field order; encode and decode address them by index, so positions and
// spellings must stay as they are for stored brushes to read back.
constexpr const char* kKeys[] = {"uuid",
                                 "name",
                                 "size",
                                 "hardness",
                                 "opacity",
                                 "spacing",
                                 "sizeDependsOnPressure",
                                 "opacityDependsOnPressure",
                                 "sizeMinRatio",
                                 "opacityMinRatio",
                                 "stabilization"};

// Identical bytes return at once; otherwise both names are decomposed and compared, so "é" as one
// code point equals "e" followed by a combining acute. If the normalizer cannot be had, names
// match only byte for byte.
bool canonicallyEquivalent(const std::string& a, const std::string& b) {
    if (a == b) {
        return true;
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status)) {
        return false;
    }
    const icu::UnicodeString na = nfd->normalize(icu::UnicodeString::fromUTF8(a), status);
    const icu::UnicodeString nb = nfd->normalize(icu::UnicodeString::fromUTF8(b), status);
    // The status is shared by both calls, so a failure in either makes the names unequal.
    return U_SUCCESS(status) && na == nb;
}

std::string floatText(float v) {
    return shortestNumberText(v);
}

} // namespace

Brush::Brush(UUID uuid, std::string name, float size, float hardness, float opacity, float spacing,
             bool sizeDependsOnPressure, bool opacityDependsOnPressure, float sizeMinRatio,
             float opacityMinRatio, std::uint64_t stabilization)
    : uuid(uuid), name(std::move(name)), size(size), hardness(hardness), opacity(opacity),
      spacing(spacing), sizeDependsOnPressure(sizeDependsOnPressure),
      opacityDependsOnPressure(opacityDependsOnPressure), sizeMinRatio(sizeMinRatio),
      opacityMinRatio(opacityMinRatio), stabilization(stabilization) {}

// Floats use ==, so a brush holding NaN is not equal to itself, while 0 and -0 compare equal.
bool operator==(const Brush& a, const Brush& b) {
    return a.uuid == b.uuid && canonicallyEquivalent(a.name, b.name) && a.size == b.size &&
           a.hardness == b.hardness && a.opacity == b.opacity && a.spacing == b.spacing &&
           a.sizeDependsOnPressure == b.sizeDependsOnPressure &&
           a.opacityDependsOnPressure == b.opacityDependsOnPressure &&
           a.sizeMinRatio == b.sizeMinRatio && a.opacityMinRatio == b.opacityMinRatio &&
           a.stabilization == b.stabilization;
}

std::string Brush::description() const {
    const auto flag = [](bool v) { return v ? "true" : "false"; };
    // The name sits between quotes as it stands; floats use their shortest text and the counter
    // its decimal digits.
    return "Brush(uuid: " + uuid.uuidString() + ", name: \"" + name +
           "\", size: " + floatText(size) + ", hardness: " + floatText(hardness) +
           ", opacity: " + floatText(opacity) + ", spacing: " + floatText(spacing) +
           ", sizeDependsOnPressure: " + flag(sizeDependsOnPressure) +
           ", opacityDependsOnPressure: " + flag(opacityDependsOnPressure) +
           ", sizeMinRatio: " + floatText(sizeMinRatio) +
           ", opacityMinRatio: " + floatText(opacityMinRatio) +
           ", stabilization: " + std::to_string(stabilization) + ")";
}

void Brush::encode(Encoder& encoder) const {
    KeyedEncodingContainer container = encoder.container();
    // Refuses a non-finite value before writing it, naming the key in the error's path, e.g. an
    // infinite size fails under the size key.
    const auto number = [&](float v, const char* key) {
        if (!std::isfinite(v)) {
            CodingPath path = container.codingPath();
            path.push_back(CodingKey(key));
            throw EncodingError::invalidValue(floatText(v),
                                              {path, "A brush holds only finite numbers."});
        }
        container.encode(v, key);
    };
    container.encode(uuid.uuidString(), kKeys[0]);
    container.encode(name, kKeys[1]);
    number(size, kKeys[2]);
    number(hardness, kKeys[3]);
    number(opacity, kKeys[4]);
    number(spacing, kKeys[5]);
    container.encode(sizeDependsOnPressure, kKeys[6]);
    container.encode(opacityDependsOnPressure, kKeys[7]);
    number(sizeMinRatio, kKeys[8]);
    number(opacityMinRatio, kKeys[9]);
    container.encode(stabilization, kKeys[10]);
}

Brush Brush::decode(Decoder& decoder) {
    const KeyedDecodingContainer container = decoder.container();
    // Builds the error without throwing; callers throw it, with the key appended to the decoder's
    // coding path.
    const auto corrupted = [&](const char* key, std::string description) {
        CodingPath path = decoder.codingPath();
        path.push_back(CodingKey(key));
        return DecodingError::dataCorrupted({path, std::move(description)});
    };
    const auto number = [&](const char* key) {
        const float v = container.decode<float>(key);
        if (!std::isfinite(v)) {
            throw corrupted(key, "A brush holds only finite numbers.");
        }
        return v;
    };
    // The identifier is read as text and must parse as a UUID; an unparsable string is reported as
    // corrupted data under the uuid key.
    const std::string uuidText = container.decode<std::string>(kKeys[0]);
    const std::optional<UUID> uuid = UUID::fromString(uuidText);
    if (!uuid) {
        throw corrupted(kKeys[0], "Attempted to decode UUID from invalid UUID string.");
    }
    // Starts from the default brush and overwrites every field, so no default value survives a
    // successful decode.
    Brush brush;
    brush.uuid = *uuid;
    brush.name = container.decode<std::string>(kKeys[1]);
    brush.size = number(kKeys[2]);
    brush.hardness = number(kKeys[3]);
    brush.opacity = number(kKeys[4]);
    brush.spacing = number(kKeys[5]);
    brush.sizeDependsOnPressure = container.decode<bool>(kKeys[6]);
    brush.opacityDependsOnPressure = container.decode<bool>(kKeys[7]);
    brush.sizeMinRatio = number(kKeys[8]);
    brush.opacityMinRatio = number(kKeys[9]);
    // Taken as read, with no check against maximumStabilization.
    brush.stabilization = container.decode<std::uint64_t>(kKeys[10]);
    return brush;
}

} // namespace velmora
