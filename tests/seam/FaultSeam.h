#pragma once
// The fault seam of the program tests, built into the seam twin of the POSIX
// calls only. A failure is told through the environment:
// DG_FAULT=<call>:<errno name>[:<nth call>[-<last call>]], for example
// DG_FAULT=close:EIO or DG_FAULT=pwrite:ENOSPC:3. SIGSTOP in place of the errno
// name stops the program just before the call, which then goes on as usual.
// For a call at a place in a file, @<byte> in place of the calls makes every
// call that reaches that byte fail, whichever thread makes it and in whatever
// order: DG_FAULT=pread:EIO:@1966080. A read of a file (not of a pipe) counts
// from its file offset: DG_FAULT=read:EIO:@0. A bad byte is one for read and
// pread alike; a counted read that fails leaves the first byte it asked for
// bad in the same way, so that a read made again in smaller pieces meets it.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace dg::faultseam {

// True when this call of `call` is one told to fail; errno is then set.
bool injected(std::string_view call);
// The same for a call on the `size` bytes at `offset` of a file (-1: not known).
bool injectedAt(std::string_view call, std::int64_t offset, std::size_t size);

}  // namespace dg::faultseam
