#pragma once
#include <QString>
#include <memory>

namespace app {

// The system's side of the single-instance guard: a lock named after the program file that one copy holds
// while it runs and that is free again as soon as that copy ends, however it ends. On Windows a named mutex of
// the session (the system releases it with the process); elsewhere a lock file in the temporary folder, where
// a lock left by a dead copy is taken over - also when the system has given that copy's process number to
// this process.
class InstanceLock {
public:
    enum class Result { Acquired, HeldByAnotherCopy, Unavailable };

    explicit InstanceLock(const QString& key);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Unavailable: the lock cannot be made at all (no writable temporary folder), which says nothing about
    // other copies.
    Result tryAcquire();

private:
    struct Held;
    QString key_;
    std::unique_ptr<Held> held_;
};

} // namespace app
