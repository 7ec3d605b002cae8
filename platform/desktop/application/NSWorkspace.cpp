// How the workspace reaches the file manager, the theme's icons and detached programs.
#include "desktop/application/NSWorkspace.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>

namespace velmora {

namespace {

// A file manager that does not answer within this time is taken as absent.
constexpr int showItemsTimeoutMilliseconds = 3000;

// Asks the theme for the type's own icon name and then for its generic one, for example
// "text-x-python" and then "text-x-generic". It answers a null icon when the theme has neither, so
// callers test isNull() and pick their own fallback.
QIcon themeIcon(const QMimeType& type) {
    QIcon icon = QIcon::fromTheme(type.iconName());
    if (icon.isNull()) {
        icon = QIcon::fromTheme(type.genericIconName());
    }
    return icon;
}

} // namespace

// A function-local static is built on the first call with the system backend. The constructor is
// private, so tests swap the backend with setBackend() instead of making a second workspace.
NSWorkspace& NSWorkspace::shared() {
    static NSWorkspace instance;
    return instance;
}

NSWorkspace::Backend NSWorkspace::systemBackend() {
    Backend backend;
    // Answers false when there is no session bus, on an error reply, or when no reply comes within
    // the timeout. Each of these sends the caller on to open the folder instead.
    backend.showItems = [](const QStringList& uris) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            return false;
        }
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"),
            QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        // ShowItems takes the list of URIs and a startup id, which is sent empty here.
        call << uris << QString();
        // The call blocks the calling thread for up to three seconds, because only the reply can
        // decide whether the fallback is needed.
        const QDBusMessage reply = bus.call(call, QDBus::Block, showItemsTimeoutMilliseconds);
        return reply.type() == QDBusMessage::ReplyMessage;
    };
    backend.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    backend.startDetached = [](const QString& program, const QStringList& arguments) {
        return QProcess::startDetached(program, arguments);
    };
    return backend;
}

bool NSWorkspace::activateFileViewerSelectingURLs(const std::vector<URL>& urls) {
    // An empty list answers false without reaching the backend.
    if (urls.empty()) {
        return false;
    }
    QStringList uris;
    for (const URL& url : urls) {
        uris
            << QUrl::fromLocalFile(QString::fromStdString(url.path())).toString(QUrl::FullyEncoded);
    }
    // A backend without showItems, as a test may install, goes straight to the folder fallback.
    if (backend_.showItems && backend_.showItems(uris)) {
        return true;
    }
    // Only the first URL's parent folder is opened: for /a/b.txt and /c/d.txt this opens /a.
    const URL folder = urls.front().deletingLastPathComponent();
    return backend_.openUrl &&
           backend_.openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.path())));
}

bool NSWorkspace::openURL(const URL& url) {
    return backend_.openUrl &&
           backend_.openUrl(QUrl::fromLocalFile(QString::fromStdString(url.path())));
}

QIcon NSWorkspace::iconForFile(const std::string& path) const {
    const QFileInfo info(QString::fromStdString(path));
    const QMimeType type = QMimeDatabase().mimeTypeForFile(info);
    // Directories take the theme's "folder" icon; anything else takes the icon of the type
    // QMimeDatabase finds for the file.
    QIcon icon = info.isDir() ? QIcon::fromTheme(QStringLiteral("folder")) : themeIcon(type);
    if (icon.isNull()) {
        icon = QFileIconProvider().icon(info);
    }
    return icon;
}

QIcon NSWorkspace::iconForContentType(std::string_view mimeType) const {
    const QMimeType type = QMimeDatabase().mimeTypeForName(
        QString::fromUtf8(mimeType.data(), qsizetype(mimeType.size())));
    // An unknown name gives an invalid type and goes straight to the provider's generic file icon.
    QIcon icon = type.isValid() ? themeIcon(type) : QIcon();
    if (icon.isNull()) {
        icon = QFileIconProvider().icon(QFileIconProvider::File);
    }
    return icon;
}

bool NSWorkspace::launchApplication(const URL& program, const std::vector<std::string>& arguments,
                                    std::string* error) {
    QStringList qarguments;
    for (const std::string& argument : arguments) {
        qarguments << QString::fromStdString(argument);
    }
    const QFileInfo info(QString::fromStdString(program.path()));
    bool started = false;
    // Only an existing, executable regular file is started, by its absolute path. A directory, a
    // missing file or a missing backend leave started false.
    if (info.isFile() && info.isExecutable() && backend_.startDetached) {
        started = backend_.startDetached(info.absoluteFilePath(), qarguments);
    }
    if (!started && error) {
        *error = "The application \"" + info.fileName().toStdString() + "\" could not be launched.";
    }
    return started;
}

} // namespace velmora
