// The seam of system calls: every call the I/O layer makes on a descriptor
// goes through this table, so that tests can replace one call and inject
// EINTR, EAGAIN, short writes, zero returns or errors.  Locks stay outside
// it (the reader's mutexes, standard output's futex word): they do no I/O.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <cstddef>

namespace halvex::io {

struct Syscalls {
    int (*socket)(int domain, int type, int protocol);
    int (*connect)(int fd, const sockaddr* address, socklen_t length);
    int (*setsockopt)(int fd, int level, int name, const void* value, socklen_t length);
    int (*getsockopt)(int fd, int level, int name, void* value, socklen_t* length);
    int (*duplicate_above)(int fd, int lowest);  // fcntl(F_DUPFD_CLOEXEC)
    ssize_t (*send)(int fd, const void* data, std::size_t size, int flags);
    ssize_t (*read)(int fd, void* data, std::size_t size);
    ssize_t (*write)(int fd, const void* data, std::size_t size);
    ssize_t (*writev)(int fd, const iovec* pieces, int count);
    int (*poll)(pollfd* fds, nfds_t count, int timeout_ms);
    int (*shutdown)(int fd, int how);
    int (*close)(int fd);
};

namespace detail {
extern Syscalls current_syscalls;
}

// The table in use: the real calls unless a test has replaced some.
inline Syscalls& sys() { return detail::current_syscalls; }

// The real calls.
const Syscalls& real_syscalls();

}  // namespace halvex::io
