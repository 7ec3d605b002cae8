// How a launch hands its files to the running program over a local socket, or listens itself.
#include "desktop/application/SingleInstanceChannel.hpp"

#include <QDataStream>
#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QStringList>
#include <QTimer>

namespace velmora {

namespace {

// A request is one QStringList: the command, then its paths.
const QString openCommand = QStringLiteral("open");
// The listener writes this byte back once it has read a whole request, whatever the command.
// handOver counts the request as taken only when it reads this byte.
constexpr char acknowledgement = 'k';

QString qPath(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

} // namespace

SingleInstanceChannel::SingleInstanceChannel(std::filesystem::path socketPath)
    : socketPath_(std::move(socketPath)) {}

SingleInstanceChannel::~SingleInstanceChannel() {
    if (server_) {
        server_->close();
    }
}

std::filesystem::path SingleInstanceChannel::standardSocketPath() {
    // $XDG_RUNTIME_DIR is used only when it holds an absolute path. An unset or relative value
    // falls back to Qt's runtime location.
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!folder.startsWith(QLatin1Char('/'))) {
        folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    }
    return std::filesystem::path(folder.toStdString()) / "velmora.socket";
}

SingleInstanceChannel::Role SingleInstanceChannel::start(const std::vector<std::string>& paths,
                                                         Handler handler,
                                                         std::chrono::milliseconds timeout) {
    // Two launches at once must not both find nobody and both listen.
    QLockFile lock(qPath(socketPath_) + QStringLiteral(".lock"));
    // The wait is twice the timeout, 2000 ms for the default second. A launch that cannot get the
    // lock in that time goes on without it, and `locked` records whether the lock was taken.
    const bool locked = lock.tryLock(int(timeout.count()) * 2);
    // A successful hand-over returns with the lock still held; QLockFile's destructor releases it.
    if (handOver(paths, timeout)) {
        return Role::handedOver;
    }
    handler_ = std::move(handler);
    const bool listening = listen();
    // The lock is released only after listen(), so a launch that was waiting on it finds the
    // server and hands over instead of listening too.
    if (locked) {
        lock.unlock();
    }
    return listening ? Role::listening : Role::alone;
}

bool SingleInstanceChannel::handOver(const std::vector<std::string>& paths,
                                     std::chrono::milliseconds timeout) {
    // One deadline covers connecting, writing and waiting for the answer, so the whole exchange
    // lasts at most `timeout`.
    const QDeadlineTimer deadline(timeout);
    QLocalSocket socket;
    socket.connectToServer(qPath(socketPath_));
    // With nobody listening, whether there is no socket file or only a stale one, this fails and
    // start() goes on to listen.
    if (!socket.waitForConnected(int(deadline.remainingTime()))) {
        return false;
    }
    QStringList request{openCommand};
    for (const std::string& path : paths) {
        request.append(QString::fromStdString(path));
    }
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // The list goes out as a QDataStream QStringList, for example ["open", "/home/a.txt"], which
    // matches the `in >> request` on the listening side.
    out << request;
    socket.write(bytes);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(int(deadline.remainingTime()))) {
            return false;
        }
    }
    while (socket.bytesAvailable() == 0) {
        // The explicit expiry test ends the loop once the deadline has passed, instead of waiting
        // again with no time left.
        if (deadline.hasExpired() || !socket.waitForReadyRead(int(deadline.remainingTime()))) {
            return false;
        }
    }
    char answer = 0;
    // A closed socket or any other byte counts as not handed over.
    return socket.getChar(&answer) && answer == acknowledgement;
}

bool SingleInstanceChannel::listen() {
    // Whatever is there answered nobody: a socket a dead program left.
    QLocalServer::removeServer(qPath(socketPath_));
    server_ = std::make_unique<QLocalServer>();
    // UserAccessOption limits the socket to the user who runs the program.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(qPath(socketPath_))) {
        // On failure the server is dropped, so the destructor finds nothing to close and start()
        // answers alone.
        server_.reset();
        return false;
    }
    // The server is the connection's context and is owned by this channel, so the captured `this`
    // never outlives the server's signal.
    QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(),
                     [this] { acceptConnections(); });
    return true;
}

void SingleInstanceChannel::acceptConnections() {
    // A single newConnection signal may stand for several waiting clients, so every pending
    // connection is taken here.
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
            QDataStream in(socket);
            // The transaction rolls back a request that has only partly arrived. The next
            // readyRead then retries with all the bytes read so far.
            in.startTransaction();
            QStringList request;
            in >> request;
            if (!in.commitTransaction()) {
                return;
            }
            // The acknowledgement goes out before the command is checked, so a sender ends even
            // when its request is ignored here.
            socket->putChar(acknowledgement);
            socket->flush();
            if (request.isEmpty() || request.front() != openCommand) {
                return;
            }
            std::vector<std::string> paths;
            // Starting at index 1 skips the command.
            for (qsizetype i = 1; i < request.size(); ++i) {
                paths.push_back(request[i].toStdString());
            }
            // Out of the socket's own signal: opening may run a modal alert.
            QTimer::singleShot(0, server_.get(), [handler = handler_, paths = std::move(paths)] {
                if (handler) {
                    handler(paths);
                }
            });
        });
    }
}

} // namespace velmora
