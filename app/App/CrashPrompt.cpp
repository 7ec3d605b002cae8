// How the crash question runs its alert and maps the answer for the crash reporter.
#include "App/CrashPrompt.hpp"

#include "desktop/dialogs/NSAlert.hpp"
#include "foundation/CrashReporter.hpp"

#include <QGuiApplication>

namespace velmora {

// Buttons map in the order the handler adds them: first is "Always send", second "Send", third
// "Don't send". Any other response gives no answer.
std::optional<UserConfirmation> crashConfirmation(NSModalResponse response) {
    switch (response) {
    case NSAlertFirstButtonReturn:
        return UserConfirmation::always;
    case NSAlertSecondButtonReturn:
        return UserConfirmation::send;
    case NSAlertThirdButtonReturn:
        return UserConfirmation::dontSend;
    default:
        return std::nullopt;
    }
}

// The report list is ignored; the alert is the same however many reports are waiting.
UserConfirmationHandler makeCrashConfirmationHandler() {
    return [](const std::vector<std::filesystem::path>&) {
        NSAlert alert;
        alert.messageText = "Oops! It looks like " +
                            QGuiApplication::applicationDisplayName().toStdString() +
                            " has crashed during the previous session.";
        alert.informativeText =
            "Do you want to send an anonymous crash report to help fix this issue?";
        alert.alertStyle = NSAlertStyle::warning;
        alert.addButtonWithTitle("Always send");
        alert.addButtonWithTitle("Send");
        alert.addButtonWithTitle("Don't send");
        if (const auto answer = crashConfirmation(alert.runModal())) {
            CrashReporter::notifyWithUserConfirmation(*answer);
        }
        // Returns true whatever the answer, so the caller is told the user was asked even when no
        // confirmation was passed on.
        return true;
    };
}

} // namespace velmora
