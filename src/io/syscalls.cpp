#include "io/syscalls.hpp"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace halvex::io {
namespace {

int duplicate_above(int fd, int lowest) { return ::fcntl(fd, F_DUPFD_CLOEXEC, lowest); }

// The C library's send, write and writev are cancellation points: in a
// process with threads, each call switches the thread's cancellation type
// on and off around the system call, which costs about as much as the rest
// of a send.  No thread of the library is ever cancelled, so the calls made
// once per line go to the system directly.
ssize_t send_directly(int fd, const void* data, std::size_t size, int flags) {
    return ::syscall(SYS_sendto, fd, data, size, flags, nullptr, 0);
}

ssize_t write_directly(int fd, const void* data, std::size_t size) { return ::syscall(SYS_write, fd, data, size); }

ssize_t writev_directly(int fd, const iovec* pieces, int count) { return ::syscall(SYS_writev, fd, pieces, count); }

constexpr Syscalls real{
    .socket = ::socket,
    .connect = ::connect,
    .setsockopt = ::setsockopt,
    .getsockopt = ::getsockopt,
    .duplicate_above = duplicate_above,
    .send = send_directly,
    .read = ::read,
    .write = write_directly,
    .writev = writev_directly,
    .poll = ::poll,
    .shutdown = ::shutdown,
    .close = ::close,
};

}  // namespace

Syscalls detail::current_syscalls = real;

const Syscalls& real_syscalls() { return real; }

}  // namespace halvex::io
