#pragma once
// Threads started with every signal blocked, so that the signals reach the
// main thread and its waits as when there is no other thread: every signal
// is blocked while a SignalsBlocked lives, and the mask of before comes back
// at its end. Start the threads inside its lifetime.

#include <pthread.h>
#include <signal.h>

namespace dg {

class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t all;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &previous_);
  }
  ~SignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace dg
