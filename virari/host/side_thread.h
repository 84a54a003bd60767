// A second thread for a program that must listen while it works (the debugger's protocol
// reader), and the one lock with a wake-up that two threads need to hand each other messages.
#pragma once

#include <cstddef>

namespace virari::host {

// Runs body(context) on a thread of its own, which is never joined: it ends with the process.
// False when the host cannot start one.
bool start_side_thread(void (*body)(void*), void* context);

// A mutex with one condition.  wait() must be called with the lock held; it gives the lock up
// while it sleeps and holds it again when it returns (after a notify, or spuriously).
class Monitor {
  public:
    Monitor();
    ~Monitor();
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;
    void lock();
    void unlock();
    void wait();
    void notify_all();

  private:
    // The host's mutex and condition live here, so that no host type shows in this header.
    alignas(16) unsigned char storage_[160];
};

}  // namespace virari::host
