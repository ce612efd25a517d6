#include "terminal/InputWait.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace dg {

bool waitForInput(int fd, int wakeFd, int timeoutMs, const std::function<bool()>& onWake) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int wait = -1;
    if (timeoutMs >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      wait = std::max<int>(0, static_cast<int>(left.count()));
    }
    pollfd request[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const int ready = ::poll(request, wakeFd >= 0 ? 2 : 1, wait);
    if (ready > 0 && request[0].revents != 0) return true;
    if (ready == 0) return false;
    if (ready < 0 && errno != EINTR) return true;  // the read tells what is wrong
    // A signal came: carry it out and go on waiting.
    if (onWake()) return false;
  }
}

}  // namespace dg
