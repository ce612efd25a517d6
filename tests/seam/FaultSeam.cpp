#include "FaultSeam.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

namespace dg::faultseam {

namespace {

struct Fault {
  std::string_view call;
  int error = 0;
  long nth = 1;
  long last = 1;      // calls nth to last fail
  bool stop = false;  // they stop the program instead, and then go on as usual
  long long at = -1;  // or the calls that reach this byte fail
};

int errnoByName(std::string_view name) {
  struct Entry {
    std::string_view name;
    int value;
  };
  static constexpr Entry table[] = {
      {"EIO", EIO},         {"ENOSPC", ENOSPC},       {"EDQUOT", EDQUOT},
      {"EFBIG", EFBIG},     {"EACCES", EACCES},       {"EPERM", EPERM},
      {"EROFS", EROFS},     {"EBUSY", EBUSY},         {"ENXIO", ENXIO},
      {"ENODEV", ENODEV},   {"ENOMEDIUM", ENOMEDIUM}, {"EMEDIUMTYPE", EMEDIUMTYPE},
      {"ENOMEM", ENOMEM},   {"EMFILE", EMFILE},       {"ENOENT", ENOENT},
      {"ENOTDIR", ENOTDIR}, {"ETXTBSY", ETXTBSY},     {"EWOULDBLOCK", EWOULDBLOCK},
      {"EINVAL", EINVAL},   {"EOVERFLOW", EOVERFLOW}, {"EBADF", EBADF},
      {"EISDIR", EISDIR},   {"ENOLCK", ENOLCK},
  };
  for (const auto& entry : table)
    if (entry.name == name) return entry.value;
  // Unknown names become EIO, as does SIGSTOP, where `stop` takes precedence in `injected`.
  return EIO;
}

Fault parseFault() {
  const char* text = std::getenv("DG_FAULT");
  if (text == nullptr) return {};
  std::string_view setting(text);
  auto colon = setting.find(':');
  // An unset or colon-less setting leaves `call` empty, so no named call matches.
  if (colon == std::string_view::npos) return {};
  Fault fault;
  // A view into the environment's own text, which must therefore stay unchanged while the program
  // runs.
  fault.call = setting.substr(0, colon);
  std::string_view rest = setting.substr(colon + 1);
  auto second = rest.find(':');
  fault.stop = rest.substr(0, second) == "SIGSTOP";
  fault.error = errnoByName(rest.substr(0, second));
  if (second != std::string_view::npos && rest.substr(second + 1).starts_with('@')) {
    fault.at = std::atoll(std::string(rest.substr(second + 2)).c_str());
  } else if (second != std::string_view::npos) {
    std::string calls(rest.substr(second + 1));
    // atol ends at the dash: "3-5" gives nth 3 and last 5, while "3" alone gives 3 for both.
    fault.nth = std::atol(calls.c_str());
    auto dash = calls.find('-');
    fault.last = dash == std::string::npos ? fault.nth : std::atol(calls.c_str() + dash + 1);
  }
  return fault;
}

const Fault& theFault() {
  static const Fault fault = parseFault();
  return fault;
}

}  // namespace

bool injectedAt(std::string_view call, std::int64_t offset, std::size_t size) {
  const Fault& fault = theFault();
  const auto reaches = [&](long long byte) {
    return byte >= 0 && offset >= 0 && byte >= offset &&
           byte < offset + static_cast<std::int64_t>(size);
  };
  // A bad byte: read and pread fail alike on it.
  const auto reading = [](std::string_view name) { return name == "read" || name == "pread"; };
  const bool sameCall = fault.call == call || (reading(fault.call) && reading(call));
  if (fault.at >= 0) {
    if (!sameCall || !reaches(fault.at)) return false;
    errno = fault.error;
    return true;
  }
  // A counted read that fails leaves the first byte it asked for bad, so that
  // the same byte read again in smaller pieces fails as a bad sector would.
  static std::atomic<long long> badByte = -1;
  if (sameCall && reaches(badByte.load())) {
    errno = fault.error;
    return true;
  }
  if (!injected(call)) return false;
  long long none = -1;
  if (offset >= 0 && !fault.stop) badByte.compare_exchange_strong(none, offset);
  return true;
}

bool injected(std::string_view call) {
  const Fault& fault = theFault();
  // The scan's workers read at once: the count is shared.
  static std::atomic<long> calls = 0;
  if (fault.call != call || fault.at >= 0) return false;
  // Counted only after the name matched, so other calls don't shift the numbering; the atomic
  // increment gives each thread's call its own number.
  const long nth = ++calls;
  if (nth < fault.nth || nth > fault.last) return false;
  if (fault.stop) {
    std::raise(SIGSTOP);  // the test changes the world meanwhile, then continues us
    return false;
  }
  errno = fault.error;
  return true;
}

}  // namespace dg::faultseam
