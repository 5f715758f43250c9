#include "InstanceLock.h"
#include <QCoreApplication>
#include <QDir>
#include <QLockFile>
#include <QSysInfo>
#include <mutex>
#include <set>

namespace app {

namespace {

// The locks this process holds, so that a lock file naming this process is told apart from one left by a dead
// copy whose process number the system has given to this process since.
struct HeldKeys {
    std::mutex mutex;
    std::set<QString> keys;
};

HeldKeys& heldKeys()
{
    static HeldKeys held;
    return held;
}

} // namespace

struct InstanceLock::Held {
    std::unique_ptr<QLockFile> file;
};

InstanceLock::InstanceLock(const QString& key) : key_(key) {}

InstanceLock::~InstanceLock()
{
    if (!held_)
        return;
    held_->file->unlock();
    std::lock_guard lock(heldKeys().mutex);
    heldKeys().keys.erase(key_);
}

InstanceLock::Result InstanceLock::tryAcquire()
{
    auto file = std::make_unique<QLockFile>(QDir(QDir::tempPath()).filePath(key_ + QStringLiteral(".lock")));
    file->setStaleLockTime(0); // only a dead owner makes the lock stale, never its age
    std::lock_guard lock(heldKeys().mutex);
    if (heldKeys().keys.count(key_))
        return Result::HeldByAnotherCopy;
    qint64 pid = 0;
    QString host;
    QString application;
    if (file->getLockInfo(&pid, &host, &application) && pid == QCoreApplication::applicationPid() &&
        host == QSysInfo::machineHostName())
        file->removeStaleLockFile();
    if (!file->tryLock(0))
        return file->error() == QLockFile::LockFailedError ? Result::HeldByAnotherCopy : Result::Unavailable;
    heldKeys().keys.insert(key_);
    held_ = std::make_unique<Held>();
    held_->file = std::move(file);
    return Result::Acquired;
}

} // namespace app
