/*
 * Checks that the monospaced-digit system font gives all digits one advance in regular and bold,
 * with a pixel size within one of 18.
 */
#include "desktop/display/NSFont.hpp"

#include <QFontInfo>
#include <gtest/gtest.h>

using namespace velmora;

TEST(NSFontTest, MonospacedDigitFontKeepsNumbersOneWidthAtTheSizeInPoints) {
    for (const auto weight : {NSFontWeight::regular, NSFontWeight::bold}) {
        const QFont font = NSFont::monospacedDigitSystemFont(18, weight);
        EXPECT_TRUE(NSFont::hasEqualDigitAdvances(font));
        EXPECT_NEAR(QFontInfo(font).pixelSize(), 18, 1);
    }
    EXPECT_GT(NSFont::systemFontSize(), 0);
}
