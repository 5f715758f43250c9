/*
 * Windows side of InstanceLock: a named mutex in the session's Local namespace, whose handle Held
 * keeps and closes when the InstanceLock is destroyed.
 */
#include "InstanceLock.h"
#include <windows.h>

namespace app {

struct InstanceLock::Held {
    HANDLE mutex = nullptr;
    ~Held()
    {
        if (mutex)
            CloseHandle(mutex);
    }
};

InstanceLock::InstanceLock(const QString& key) : key_(key) {}

InstanceLock::~InstanceLock() = default;

InstanceLock::Result InstanceLock::tryAcquire()
{
    const std::wstring name = L"Local\\" + key_.toStdWString();
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    if (!mutex)
        return GetLastError() == ERROR_ACCESS_DENIED ? Result::HeldByAnotherCopy : Result::Unavailable;
    // The handle still opens when the mutex already exists, so it is closed and the lock counts as
    // held by another copy.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return Result::HeldByAnotherCopy;
    }
    held_ = std::make_unique<Held>();
    held_->mutex = mutex;
    return Result::Acquired;
}

} // namespace app
