// How errors become alerts and paths under the home folder are written with "~".
#include "Extensions/AppKitExtensions.hpp"

#include "foundation/ErrorDescription.hpp"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace velmora {

// A described error gives both its texts; any other exception gets the platform's alert built from
// it.
std::shared_ptr<NSAlert> makeAlert(const std::exception& error) {
    if (const auto* described = dynamic_cast<const DescribedError*>(&error)) {
        const ErrorDescription description = described->errorDescription();
        auto alert = std::make_shared<NSAlert>();
        alert->messageText = description.messageText;
        alert->informativeText = description.informativeText;
        return alert;
    }
    return NSAlert::alertWithError(error);
}

std::shared_ptr<NSAlert> makeAlert(std::exception_ptr error) {
    try {
        // A null pointer throws nothing and falls through to the general message at the end.
        if (error) {
            std::rethrow_exception(error);
        }
    } catch (const std::exception& thrown) {
        // This catches every standard exception, described or not; the reference overload tells
        // the two apart.
        return makeAlert(thrown);
    } catch (const DescribedError& thrown) {
        const ErrorDescription description = thrown.errorDescription();
        auto alert = std::make_shared<NSAlert>();
        alert->messageText = description.messageText;
        alert->informativeText = description.informativeText;
        return alert;
    } catch (...) {
    }
    auto alert = std::make_shared<NSAlert>();
    alert->messageText = "The operation couldn’t be completed.";
    return alert;
}

std::string homeFolderPath() {
    // sysconf returns -1 when the system sets no limit, and 16384 bytes are used then.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? std::size_t(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // No entry found, or an empty home field, falls back to HOME, and then to an empty string.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && *found->pw_dir) {
        return found->pw_dir;
    }
    const char* home = std::getenv("HOME");
    return home ? home : "";
}

std::string abbreviatingWithTildeInPath(std::string_view path, std::string_view home) {
    // "/home/someone/" names the same folder as "/home/someone".
    while (home.size() > 1 && home.back() == '/') {
        home.remove_suffix(1);
    }
    // With home "/", every absolute path would start with the home folder, so nothing is
    // abbreviated; the same holds when no home is known.
    if (home.empty() || home == "/") {
        return std::string(path);
    }
    if (path == home) {
        return "~";
    }
    // The "/" check keeps siblings out. With home "/Users/a", "/Users/ab" stays as it is, while
    // "/Users/a/Pics" becomes "~/Pics".
    if (path.size() > home.size() && path.substr(0, home.size()) == home &&
        path[home.size()] == '/') {
        return "~" + std::string(path.substr(home.size()));
    }
    return std::string(path);
}

std::string abbreviatingWithTildeInPath(const URL& url) {
    return abbreviatingWithTildeInPath(url.path(), homeFolderPath());
}

} // namespace velmora
