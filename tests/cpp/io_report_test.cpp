// Reports on standard error: written whole in one call, with their source
// place, and still written when no allocation can succeed (the reader
// reports that memory ran out through the same function).

#include <gtest/gtest.h>

#include <sys/uio.h>
#include <unistd.h>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "fake_system.hpp"
#include "io/output.hpp"
#include "io/syscalls.hpp"

namespace {

// While set, every allocation through operator new in this test binary fails.
std::atomic<bool> allocations_fail{false};

}  // namespace

void* operator new(std::size_t size) {
    if (allocations_fail.load(std::memory_order_relaxed)) throw std::bad_alloc();
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace halvex::io {
namespace {

using test::FakeSystemScope;

TEST(StderrReportPieces, PiecesAndPlaceGoOutAsOneWrite) {
    FakeSystemScope scope;
    SourcePlace place{"src/python/client_type.cpp", 214};
    report_to_stderr({"call_make failed", ": ", "Broken pipe"}, &place);

    EXPECT_EQ(scope.fake().received(STDERR_FILENO),
              "halvex_rs: call_make failed: Broken pipe (at src/python/client_type.cpp:214)\n");
    EXPECT_EQ(scope.fake().log(), std::vector<std::string>{"write 2 77"});
}

// A writev that keeps what it is given in static memory: it allocates nothing.
char kept[256];
std::size_t kept_size = 0;
int writev_calls = 0;

ssize_t keep_without_allocating(int, const iovec* pieces, int count) {
    ++writev_calls;
    for (int k = 0; k < count; ++k) {
        std::memcpy(kept + kept_size, pieces[k].iov_base, pieces[k].iov_len);
        kept_size += pieces[k].iov_len;
    }
    return static_cast<ssize_t>(kept_size);
}

TEST(StderrReportPieces, WrittenWhileEveryAllocationFails) {
    Syscalls saved = sys();
    sys().writev = keep_without_allocating;
    SourcePlace place{"src/io/reader.cpp", 83};

    // Nothing in between may allocate, gtest's checks included.
    allocations_fail = true;
    bool refused = false;
    try {
        delete new int(1);
    } catch (const std::bad_alloc&) {
        refused = true;
    }
    report_to_stderr({"reader stopped: ", "std::bad_alloc"}, &place);
    allocations_fail = false;
    sys() = saved;

    EXPECT_TRUE(refused) << "the test's operator new is not in use";
    EXPECT_EQ(std::string_view(kept, kept_size), "halvex_rs: reader stopped: std::bad_alloc (at src/io/reader.cpp:83)\n");
    EXPECT_EQ(writev_calls, 1);
}

}  // namespace
}  // namespace halvex::io
