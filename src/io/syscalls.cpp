#include "io/syscalls.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace halvex::io {
namespace {

int duplicate_above(int fd, int lowest) { return ::fcntl(fd, F_DUPFD_CLOEXEC, lowest); }

constexpr Syscalls real{
    .socket = ::socket,
    .connect = ::connect,
    .setsockopt = ::setsockopt,
    .getsockopt = ::getsockopt,
    .duplicate_above = duplicate_above,
    .send = ::send,
    .read = ::read,
    .write = ::write,
    .writev = ::writev,
    .poll = ::poll,
    .shutdown = ::shutdown,
    .close = ::close,
};

Syscalls current = real;

}  // namespace

Syscalls& sys() { return current; }
const Syscalls& real_syscalls() { return real; }

}  // namespace halvex::io
