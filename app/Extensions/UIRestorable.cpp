// How a controller's interface state is archived to and restored from the user defaults.
#include "Extensions/UIRestorable.hpp"

#include "coding/KeyedArchiveError.hpp"
#include "desktop/windows/NSViewController.hpp"
#include "foundation/FatalError.hpp"
#include "foundation/UserDefaults.hpp"

namespace velmora {

namespace {

// An empty key ends the program, so neither saving nor restoring goes ahead without one.
std::string requireIdentifier(const UIRestorable& item) {
    std::string identifier = item.restorationIdentifier();
    if (identifier.empty()) {
        fatalError("UIRestorable item is missing a restoration identifier");
    }
    return identifier;
}

} // namespace

std::string UIRestorable::restorationIdentifier() const {
    // Anything that is not a view controller gets an empty key unless it overrides this, and so
    // ends the program on save or restore.
    const auto* controller = dynamic_cast<const NSViewController*>(this);
    return controller ? controller->identifier() : std::string();
}

void UIRestorable::saveUIState() {
    const std::string identifier = requireIdentifier(*this);
    KeyedArchiver archiver(true);
    encodeUIState(archiver);
    UserDefaults::standard().set(DefaultsValue(archiver.encodedData()), identifier);
}

void UIRestorable::restoreUIState() {
    const std::string identifier = requireIdentifier(*this);
    std::optional<DefaultsValue::Data> data = UserDefaults::standard().dataForKey(identifier);
    if (!data) {
        return;
    }
    // The unarchiver is an optional because its constructor throws on damaged data. Only that
    // throw is caught; anything decodeUIState throws reaches the caller.
    std::optional<KeyedUnarchiver> unarchiver;
    try {
        unarchiver.emplace(std::span<const std::uint8_t>(*data));
    } catch (const KeyedArchiveError&) {
        return;
    }
    // Secure coding is switched on before any decoding starts.
    unarchiver->setRequiresSecureCoding(true);
    decodeUIState(*unarchiver);
}

} // namespace velmora
