/*
 * Runs detached pthreads and implements Monitor, whose mutex and condition variable are built in
 * place inside its own storage_. A detached thread cannot be joined, so its end has to be
 * signalled by other means, such as a Monitor.
 */
#include "virari/host/side_thread.h"

#include <pthread.h>

#include <new>

namespace virari::host {

namespace {

struct Parts {
    pthread_mutex_t mutex;
    pthread_cond_t condition;
};

struct Start {
    void (*body)(void*);
    void* context;
};

void* run_start(void* raw) {
    const Start start = *static_cast<Start*>(raw);
    // The new thread owns the heap copy and frees it before the body runs, so a body that never
    // returns does not keep it.
    delete static_cast<Start*>(raw);
    start.body(start.context);
    return nullptr;
}

}  // namespace

bool start_side_thread(void (*body)(void*), void* context) {
    auto* start = new Start{body, context};
    pthread_t thread;
    if (pthread_create(&thread, nullptr, run_start, start) != 0) {
        delete start;
        return false;
    }
    (void)pthread_detach(thread);
    return true;
}

static_assert(sizeof(Parts) <= 160, "Monitor::storage_ too small");

Monitor::Monitor() {
    auto* p = new (storage_) Parts;
    (void)pthread_mutex_init(&p->mutex, nullptr);
    (void)pthread_cond_init(&p->condition, nullptr);
}

Monitor::~Monitor() {
    auto* p = reinterpret_cast<Parts*>(storage_);
    (void)pthread_cond_destroy(&p->condition);
    (void)pthread_mutex_destroy(&p->mutex);
}

void Monitor::lock() {
    (void)pthread_mutex_lock(&reinterpret_cast<Parts*>(storage_)->mutex);
}

void Monitor::unlock() {
    (void)pthread_mutex_unlock(&reinterpret_cast<Parts*>(storage_)->mutex);
}

// The caller must hold the lock, which is released during the sleep and held again on return.
// Wakes can be spurious, so recheck the awaited state in a loop.
void Monitor::wait() {
    auto* p = reinterpret_cast<Parts*>(storage_);
    (void)pthread_cond_wait(&p->condition, &p->mutex);
}

void Monitor::notify_all() {
    (void)pthread_cond_broadcast(&reinterpret_cast<Parts*>(storage_)->condition);
}

}  // namespace virari::host
