#pragma once
#include "InstanceLock.h"
#include <QObject>
#include <QString>
#include <memory>

class QLocalServer;

namespace app {

// One running copy per program file. Copies are told apart by the program file's canonical full path:
// the first copy holds a lock named after that path (InstanceLock) and listens on a local socket of the same
// name; a later copy of the same file finds the lock taken and asks the first copy, through the socket, to come
// forward, or (DovexLCMMS17 --quit, as the setup does before it replaces the program) to end. Copies of the
// program in other folders use other names and do not see each other. A copy that ends releases its lock; the
// lock of a copy that died is free again.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(const QString& programPath, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True for the first copy, which from now on listens for later copies.
    bool tryAcquire();
    // A later copy: asks the first copy to bring its windows forward. Returns whether it was reached.
    bool bringFirstCopyForward(int timeoutMs = 2000);

    enum class QuitResult { NotRunning, Ended, StillRunning };
    // Asks the copy that holds the lock to end as its Exit command does and waits until the lock is free, at
    // most timeoutMs. StillRunning when it could not be reached or did not end in time. Not for the first copy.
    QuitResult askFirstCopyToQuit(int timeoutMs);

    QString key() const { return key_; }

signals:
    // In the first copy: a later copy of the same file was started.
    void anotherCopyStarted();
    // In the first copy: a later copy asked it to end (askFirstCopyToQuit).
    void quitRequested();

private:
    bool lockIsHeld() const;

    QString key_;
    std::unique_ptr<InstanceLock> lock_;
    QLocalServer* server_ = nullptr;
};

// Brings the application's visible windows (a modal dialog, the About window) to the front.
void bringApplicationForward();

} // namespace app
