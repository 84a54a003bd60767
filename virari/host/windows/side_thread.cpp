/*
 * Runs a function on a detached thread and gives threads a lock with a condition to wait on. The
 * new thread receives its function and argument in a heap block that it frees itself. The
 * monitor's two Windows objects live inside storage_, which the locking, waiting and waking calls
 * cast back.
 */
#include "virari/host/side_thread.h"

#include <windows.h>

#include <new>

namespace virari::host {

namespace {

struct Parts {
    SRWLOCK lock;
    CONDITION_VARIABLE condition;
};

struct Start {
    void (*body)(void*);
    void* context;
};

DWORD WINAPI run_start(LPVOID raw) {
    const Start start = *static_cast<Start*>(raw);
    delete static_cast<Start*>(raw);
    start.body(start.context);
    return 0;
}

}  // namespace

bool start_side_thread(void (*body)(void*), void* context) {
    auto* start = new Start{body, context};
    const HANDLE thread = CreateThread(nullptr, 0, run_start, start, 0, nullptr);
    if (!thread) {
        delete start;
        return false;
    }
    // Closing the handle does not end the thread; it only gives up the means to join it.
    CloseHandle(thread);
    return true;
}

static_assert(sizeof(Parts) <= 160, "Monitor::storage_ too small");

Monitor::Monitor() {
    auto* p = new (storage_) Parts;
    InitializeSRWLock(&p->lock);
    InitializeConditionVariable(&p->condition);
}

Monitor::~Monitor() = default;  // neither needs releasing

void Monitor::lock() {
    AcquireSRWLockExclusive(&reinterpret_cast<Parts*>(storage_)->lock);
}

void Monitor::unlock() {
    ReleaseSRWLockExclusive(&reinterpret_cast<Parts*>(storage_)->lock);
}

// The caller must hold the lock, which the sleep releases and takes again before returning. Wakes
// can be spurious, so the caller must test its condition again.
void Monitor::wait() {
    auto* p = reinterpret_cast<Parts*>(storage_);
    (void)SleepConditionVariableSRW(&p->condition, &p->lock, INFINITE, 0);
}

void Monitor::notify_all() {
    WakeAllConditionVariable(&reinterpret_cast<Parts*>(storage_)->condition);
}

}  // namespace virari::host
