#include "Utils/RangedBlockingNumberFormatter.hpp"
#include "Utils/ValueTransformers.hpp"
#include "desktop/controls/ValueTransformer.hpp"
#include "desktop/dialogs/NSBeep.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace velmora {
namespace {

class FormatterTest : public ::testing::Test {
protected:
    FormatterTest() {
        // The handler counts beeps instead of sounding them. The destructor removes it, so later
        // tests never call into a destroyed fixture.
        setBeepHandler([this] { ++beeps; });
    }
    ~FormatterTest() override { setBeepHandler({}); }
    int beeps = 0;
};

TEST_F(FormatterTest, OnlyAsciiDigitsMayBeTyped) {
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {"", true},        {"0123456789", true}, {"-1", false},     {"1.5", false},
        {"1,000", false},  {" 1", false},        {"\u0663", false}, // Arabic-Indic three
        {"\uff11", false},                                          // fullwidth one
        {"\u0967", false},                                          // Devanagari one
    };
    BlockingNumberFormatter formatter;
    for (const auto& c : cases) {
        beeps = 0;
        // Both outputs are preset to "stale", so the test catches a formatter that leaves them
        // untouched instead of clearing them, on refusal as well as on acceptance.
        std::optional<std::string> replacement = "stale";
        std::optional<std::string> error = "stale";
        EXPECT_EQ(formatter.isPartialStringValid(c.text, &replacement, &error), c.valid) << c.text;
        EXPECT_EQ(beeps, c.valid ? 0 : 1) << c.text;
        EXPECT_FALSE(replacement) << c.text;
        EXPECT_FALSE(error) << c.text;
    }
}

TEST_F(FormatterTest, RangedFieldOffersTheBoundItCrossed) {
    RangedBlockingNumberFormatter formatter;
    formatter.minimum = 1;
    formatter.maximum = 1000;
    const struct {
        std::string text;
        bool valid;
        std::optional<std::string> replacement;
    } cases[] = {
        {"", true, std::nullopt},
        {"1", true, std::nullopt},
        {"1000", true, std::nullopt},
        {"0", false, "1"},
        {"1200", false, "1000"},
        {"1001", false, "1000"},
        {"-", false, std::nullopt}, // the digit test refuses before any range test
        {".", false, std::nullopt},
        {"\u0663", false, std::nullopt},
        {std::string(400, '9'), false, std::nullopt}, // no finite number
    };
    for (const auto& c : cases) {
        beeps = 0;
        std::optional<std::string> replacement;
        // A null error pointer must be accepted.
        EXPECT_EQ(formatter.isPartialStringValid(c.text, &replacement, nullptr), c.valid) << c.text;
        EXPECT_EQ(replacement, c.replacement) << c.text;
        EXPECT_EQ(beeps, c.valid ? 0 : 1) << c.text;
    }
    // Percent rows: 0 ... 100 accepts 0.
    formatter.minimum = 0;
    formatter.maximum = 100;
    // Null replacement and error pointers are both accepted here.
    EXPECT_TRUE(formatter.isPartialStringValid("0", nullptr, nullptr));
    EXPECT_FALSE(formatter.isPartialStringValid("101", nullptr, nullptr));
}

TEST(ValueTransformersTest, ForwardGivesWholeNumbersOrQuestionMarks) {
    registerValueTransformers();
    const auto percent = ValueTransformer::valueTransformerForName("PercentTransformer");
    const auto pixel = ValueTransformer::valueTransformerForName("PixelTransformer");
    ASSERT_TRUE(percent && pixel &&
                ValueTransformer::valueTransformerForName("LogarithmicTransformer"));
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const ValueTransformer& transformer;
        std::any value;
        std::string text;
    } cases[] = {
        {*percent, 0.426, "43"},       {*percent, 0.426f, "43"},
        {*percent, 0.125, "13"},       {*percent, -0.004, "0"},
        {*percent, std::any(), "???"}, {*percent, "0.5", "???"},
        {*percent, inf, "???"},        {*percent, std::nan(""), "???"},
        {*percent, 1e30, "???"},       {*percent, 1e17, "???"},
        {*pixel, 12.5, "13"},          {*pixel, -2.5, "-3"},
        {*pixel, 1000.0f, "1000"},     {*pixel, 1e30, "???"},
        {*pixel, -inf, "???"},         {*pixel, std::string("12"), "???"},
    };
    for (const auto& c : cases) {
        const std::optional<std::string> text =
            stringValue(c.transformer.transformedValue(c.value));
        EXPECT_EQ(text, c.text) << c.text;
    }
}

TEST(ValueTransformersTest, ReverseReadsNumbersAndTextsAsFloats) {
    registerValueTransformers();
    const auto percent = ValueTransformer::valueTransformerForName("PercentTransformer");
    const auto pixel = ValueTransformer::valueTransformerForName("PixelTransformer");
    const auto log = ValueTransformer::valueTransformerForName("LogarithmicTransformer");
    // Reverse percent divides by 100, so "43" and 43.0 both give 0.43f. Text with non-ASCII digits
    // is refused. Pixel reads an int but not a bool. Logarithmic reads 3.0 as 10³ = 1000 but
    // refuses text.
    const struct {
        const ValueTransformer& transformer;
        std::any value;
        std::optional<float> number;
    } cases[] = {
        {*percent, std::string("43"), 0.43f},
        {*percent, 43.0, 0.43f},
        {*percent, std::string("x"), std::nullopt},
        {*percent, std::string("\u0664\u0663"), std::nullopt},
        {*percent, std::any(), std::nullopt},
        {*pixel, std::string("12.5"), 12.5f},
        {*pixel, 7, 7.0f},
        {*pixel, true, std::nullopt},
        {*log, 3.0, 1000.0f},
        {*log, std::string("3"), std::nullopt},
    };
    for (const auto& c : cases) {
        // All three transformers must allow reverse transformation.
        ASSERT_TRUE(c.transformer.allowsReverseTransformation());
        const std::any result = c.transformer.reverseTransformedValue(c.value);
        // An expected nullopt means the result is an empty std::any.
        if (!c.number) {
            EXPECT_FALSE(result.has_value());
            continue;
        }
        // The result must hold exactly a float, not a double.
        ASSERT_EQ(result.type(), typeid(float));
        EXPECT_EQ(std::any_cast<float>(result), *c.number);
    }
    // Forward logarithmic: 100 gives 2, 0 gives negative infinity, and a string gives an empty
    // result.
    EXPECT_EQ(std::any_cast<float>(log->transformedValue(100.0)), 2.0f);
    EXPECT_EQ(std::any_cast<float>(log->transformedValue(0.0)),
              -std::numeric_limits<float>::infinity());
    EXPECT_FALSE(log->transformedValue(std::string("100")).has_value());
}

} // namespace
} // namespace velmora
