#include "SingleInstance.h"
#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QWidget>

namespace app {

namespace {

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
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            socket->disconnectFromServer();
            emit anotherCopyStarted();
        }
    });
    return true;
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
