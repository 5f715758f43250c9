#include "SingleInstance.h"
#include <QApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QThread>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QWidget>
#include <algorithm>
#include <memory>

namespace app {

namespace {

// What a later copy sends to ask the first one to end; a copy that only connects and leaves asks it to come
// forward.
constexpr char QuitRequest[] = "quit\n";

QString keyForProgram(const QString& programPath)
{
    QFileInfo info(programPath);
    QString path = info.canonicalFilePath();
    if (path.isEmpty())
        path = info.absoluteFilePath();
#ifdef Q_OS_WIN
    path = path.toLower(); // file names do not differ by case there
#endif
    const QByteArray hash = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex().left(24);
    return QStringLiteral("DovexLCMMS17-") + QString::fromLatin1(hash);
}

} // namespace

SingleInstance::SingleInstance(const QString& programPath, QObject* parent)
    : QObject(parent), key_(keyForProgram(programPath))
{
}

SingleInstance::~SingleInstance()
{
    if (server_)
        server_->close();
}

bool SingleInstance::tryAcquire()
{
    lock_ = std::make_unique<InstanceLock>(key_);
    const InstanceLock::Result result = lock_->tryAcquire();
    if (result != InstanceLock::Result::Acquired) {
        lock_.reset();
        // A lock that cannot be made at all (no writable temporary folder) says nothing about other
        // copies; this copy runs unguarded rather than refusing to start.
        return result == InstanceLock::Result::Unavailable;
    }
    // We own the name now; a socket left behind by a copy that died is ours to replace.
    QLocalServer::removeServer(key_);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    server_->listen(key_);
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            // The request is read once the caller has written it or gone: a copy that leaves without a
            // word wants this one forward.
            auto answered = std::make_shared<bool>(false);
            const auto handle = [this, socket, answered] {
                if (*answered)
                    return;
                if (socket->bytesAvailable() < qint64(sizeof(QuitRequest) - 1) &&
                    socket->state() == QLocalSocket::ConnectedState)
                    return;
                *answered = true;
                const bool quit = socket->read(sizeof(QuitRequest) - 1) == QuitRequest;
                socket->disconnectFromServer();
                if (quit)
                    emit quitRequested();
                else
                    emit anotherCopyStarted();
            };
            connect(socket, &QLocalSocket::readyRead, this, handle);
            connect(socket, &QLocalSocket::disconnected, this, handle);
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            if (socket->state() != QLocalSocket::ConnectedState || socket->bytesAvailable() > 0)
                handle();
        }
    });
    return true;
}

bool SingleInstance::lockIsHeld() const
{
    InstanceLock probe(key_);
    return probe.tryAcquire() == InstanceLock::Result::HeldByAnotherCopy;
}

SingleInstance::QuitResult SingleInstance::askFirstCopyToQuit(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    if (!lockIsHeld())
        return QuitResult::NotRunning;
    {
        QLocalSocket socket;
        socket.connectToServer(key_);
        if (!socket.waitForConnected(int(std::min<qint64>(deadline.remainingTime(), 5000)))) {
            // The copy may have ended just now.
            return lockIsHeld() ? QuitResult::StillRunning : QuitResult::Ended;
        }
        socket.write(QuitRequest, sizeof(QuitRequest) - 1);
        socket.waitForBytesWritten(int(std::min<qint64>(deadline.remainingTime(), 5000)));
        // The first copy closes the connection once it has read the request.
        if (socket.state() == QLocalSocket::ConnectedState)
            socket.waitForDisconnected(int(std::min<qint64>(deadline.remainingTime(), 5000)));
    }
    // The lock is free once the copy has ended, whatever held it up.
    for (;;) {
        if (!lockIsHeld())
            return QuitResult::Ended;
        if (deadline.hasExpired())
            return QuitResult::StillRunning;
        QThread::msleep(100);
    }
}

bool SingleInstance::bringFirstCopyForward(int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(key_);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.disconnectFromServer();
    return true;
}

void bringApplicationForward()
{
    QWidget* target = QApplication::activeModalWidget();
    if (!target) {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->isVisible()) {
                target = w;
                break;
            }
        }
    }
    if (!target)
        return;
    if (target->isMinimized())
        target->showNormal();
    target->raise();
    target->activateWindow();
}

} // namespace app
