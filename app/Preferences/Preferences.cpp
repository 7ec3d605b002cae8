// How the preferences read and write the user defaults and name screens.
#include "Preferences/Preferences.hpp"

#include "coding/BinaryPropertyListDefaultsFormat.hpp"
#include "foundation/UserDefaults.hpp"

#include <QGuiApplication>
#include <QScreen>

namespace velmora {

// The comma operator runs install() first and only then passes the standard defaults to the
// constructor. The function-local static makes both happen once, at the first call.
Preferences& Preferences::shared() {
    // Whichever comes first, the store writes its file as a binary property list.
    static Preferences preferences(
        (BinaryPropertyListDefaultsFormat::install(), UserDefaults::standard()));
    return preferences;
}

// Keeps only a reference, so the defaults object must outlive these preferences.
Preferences::Preferences(UserDefaults& defaults) : defaults_(defaults) {}

// The screen is found by its stored display name rather than a pointer, so it still matches after
// screens are attached again. For example, with "HDMI-1" stored and a screen whose model is empty
// but whose name is "HDMI-1", that screen is returned. When two screens share a name, the first
// one wins.
QScreen* Preferences::preferredScreen() const {
    const std::optional<std::string> name = defaults_.stringForKey(preferredScreenKey);
    if (!name) {
        return nullptr;
    }
    for (QScreen* screen : QGuiApplication::screens()) {
        if (displayName(*screen) == *name) {
            return screen;
        }
    }
    return nullptr;
}

// A null screen removes the key rather than storing an empty name. Either way, the delegate is
// told afterwards.
void Preferences::setPreferredScreen(const QScreen* screen) {
    if (screen) {
        defaults_.set(displayName(*screen), preferredScreenKey);
    } else {
        defaults_.removeObjectForKey(preferredScreenKey);
    }
    notifyDelegate();
}

bool Preferences::allowDrawingWithMouse() const {
    return defaults_.boolForKey(allowDrawingWithMouseKey);
}

void Preferences::setAllowDrawingWithMouse(bool allow) {
    defaults_.set(allow, allowDrawingWithMouseKey);
    notifyDelegate();
}

// For example, a stored "keepAlways" reads as keepAlways; a stored "sometimes" or a missing key
// both read as ask.
Preferences::DocumentFormatConversion Preferences::documentFormatConversion() const {
    const std::optional<std::string> stored = defaults_.stringForKey(documentFormatConversionKey);
    if (!stored) {
        return DocumentFormatConversion::ask;
    }
    return documentFormatConversion(*stored).value_or(DocumentFormatConversion::ask);
}

void Preferences::setDocumentFormatConversion(DocumentFormatConversion policy) {
    defaults_.set(text(policy), documentFormatConversionKey);
    notifyDelegate();
}

bool Preferences::drawingWithMouseWarningDisabled() const {
    return defaults_.boolForKey(disableDrawingWithMouseWarningKey);
}

void Preferences::setDrawingWithMouseWarningDisabled(bool disabled) {
    defaults_.set(disabled, disableDrawingWithMouseWarningKey);
}

// Each text is the enumerator's own name, and the pop-up's item data in the preferences pane uses
// the same three texts. The trailing return covers a value outside the three cases, such as one
// cast from an integer.
std::string_view Preferences::text(DocumentFormatConversion policy) {
    switch (policy) {
    case DocumentFormatConversion::ask:
        return "ask";
    case DocumentFormatConversion::keepAlways:
        return "keepAlways";
    case DocumentFormatConversion::convertAlways:
        return "convertAlways";
    }
    return "ask";
}

// The inverse of text(), found by trying each of the three policies in turn. The comparison is
// exact and case-sensitive, so "Ask" gives nullopt.
std::optional<Preferences::DocumentFormatConversion>
Preferences::documentFormatConversion(std::string_view text) {
    for (const auto policy : {DocumentFormatConversion::ask, DocumentFormatConversion::keepAlways,
                              DocumentFormatConversion::convertAlways}) {
        if (Preferences::text(policy) == text) {
            return policy;
        }
    }
    return std::nullopt;
}

// The delegate is held weakly: once it is destroyed, lock() fails and the change goes untold.
void Preferences::notifyDelegate() {
    if (const std::shared_ptr<PreferencesDelegate> observer = delegate.lock()) {
        observer->preferencesDidChange(*this);
    }
}

// This name is both the stored key value and the pop-up's item text, so any change to it changes
// which stored names still match a screen. The model is tried first, then the connector name, then
// a fixed fallback.
std::string displayName(const QScreen& screen) {
    if (const QString model = screen.model(); !model.isEmpty()) {
        return model.toStdString();
    }
    if (const QString name = screen.name(); !name.isEmpty()) {
        return name.toStdString();
    }
    return "Unknow";
}

} // namespace velmora
