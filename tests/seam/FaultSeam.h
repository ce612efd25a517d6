#pragma once
// The fault seam of the program tests, built into the seam twin of the POSIX
// calls only. A failure is told through the environment:
// DG_FAULT=<call>:<errno name>[:<nth call>[-<last call>]], for example
// DG_FAULT=close:EIO or DG_FAULT=pwrite:ENOSPC:3. SIGSTOP in place of the errno
// name stops the program just before the call, which then goes on as usual.

#include <string_view>

namespace dg::faultseam {

// True when this call of `call` is one told to fail; errno is then set.
bool injected(std::string_view call);

}  // namespace dg::faultseam
