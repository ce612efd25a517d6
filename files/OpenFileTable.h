#pragma once
// The files a program holds open from their opening to its end. Ending the
// program closes them here; a close that fails is reported through the
// handler given, after its file has been released, so closing never loops.

#include <array>
#include <functional>

#include "files/ErrorNumbers.h"

namespace dg {

class OpenFileTable {
 public:
  using CloseFailure = std::function<void(ErrorNumber)>;

  OpenFileTable() = default;
  OpenFileTable(const OpenFileTable&) = delete;
  OpenFileTable& operator=(const OpenFileTable&) = delete;
  ~OpenFileTable();

  void add(int fd);
  // Closes one file now (the database on a full disk); failures are ignored.
  void closeQuietly(int fd);
  // Closes every open file; the first failure goes to the handler.
  void closeAll();
  // Closes what is left without reporting (the untrapped-error report's own ending).
  void closeAllQuietly();
  bool closing() const { return closing_; }
  void onCloseFailure(CloseFailure handler) { onCloseFailure_ = std::move(handler); }

 private:
  int release(int fd);

  std::array<int, 4> fds_{-1, -1, -1, -1};
  bool closing_ = false;
  CloseFailure onCloseFailure_;
};

}  // namespace dg
