// How the system's fonts are sized in points and checked for digits of one width.
#include "desktop/display/NSFont.hpp"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QScreen>
#include <cmath>

namespace velmora {

namespace {

// Maps each of the nine weights to Qt's nearest named weight. The return after the switch covers a
// value outside the enumeration.
QFont::Weight qtWeight(NSFontWeight weight) {
    switch (weight) {
    case NSFontWeight::ultraLight:
        return QFont::ExtraLight;
    case NSFontWeight::thin:
        return QFont::Thin;
    case NSFontWeight::light:
        return QFont::Light;
    case NSFontWeight::regular:
        return QFont::Normal;
    case NSFontWeight::medium:
        return QFont::Medium;
    case NSFontWeight::semibold:
        return QFont::DemiBold;
    case NSFontWeight::bold:
        return QFont::Bold;
    case NSFontWeight::heavy:
        return QFont::ExtraBold;
    case NSFontWeight::black:
        return QFont::Black;
    }
    return QFont::Normal;
}

// Logical pixels per typographic point.
qreal pixelsPerPoint() {
    // Falls back to 96 dpi without a screen or when the screen reports zero or less; 96 dpi gives
    // 96/72 ≈ 1.333 pixels per point.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const qreal dpi = screen != nullptr ? screen->logicalDotsPerInchY() : 96.0;
    return (dpi > 0 ? dpi : 96.0) / 72.0;
}

QFont sized(QFont font, CGFloat size, NSFontWeight weight) {
    // Sizes arrive in logical pixels and become Qt points; e.g. 13 at 96 dpi becomes 9.75 points.
    font.setPointSizeF(size / pixelsPerPoint());
    font.setWeight(qtWeight(weight));
    return font;
}

} // namespace

QFont NSFont::systemFont(CGFloat size, NSFontWeight weight) {
    return sized(QFontDatabase::systemFont(QFontDatabase::GeneralFont), size, weight);
}

QFont NSFont::monospacedDigitSystemFont(CGFloat size, NSFontWeight weight) {
    const QFont font = systemFont(size, weight);
    if (hasEqualDigitAdvances(font)) {
        return font;
    }
    return sized(QFontDatabase::systemFont(QFontDatabase::FixedFont), size, weight);
}

CGFloat NSFont::systemFontSize() {
    const QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // A system font given in pixels is answered as is. Otherwise its points become pixels, the
    // inverse of sized.
    if (font.pixelSize() > 0) {
        return font.pixelSize();
    }
    return font.pointSizeF() * pixelsPerPoint();
}

bool NSFont::hasEqualDigitAdvances(const QFont& font) {
    const QFontMetricsF metrics(font);
    const qreal zero = metrics.horizontalAdvance(QLatin1Char('0'));
    // Compares each of '1' to '9' with '0' within a thousandth of a pixel, so tiny rounding
    // differences still count as equal.
    for (char digit = '1'; digit <= '9'; ++digit) {
        if (std::abs(metrics.horizontalAdvance(QLatin1Char(digit)) - zero) > 1e-3) {
            return false;
        }
    }
    return true;
}

} // namespace velmora
