// Arbitrary server bytes, cut into arbitrary reads, through the splitting
// into bounded lines; compared with splitting the whole input at once.
// The last input bytes choose the line limit, the event at which a handler
// asks to stop, and the size of every read.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "io/reader.hpp"

namespace {

using Events = std::vector<std::string>;

constexpr std::size_t largest_limit = 16;
constexpr std::size_t largest_read = 24;
constexpr std::size_t latest_stop = 32;

std::string line_event(std::string_view line) { return "line:" + std::string(line); }
std::string skipped_event(std::size_t count) { return "skipped:" + std::to_string(count); }

void add_line(std::string_view line, std::size_t limit, Events& events) {
    events.push_back(line_event(line.substr(0, limit)));
    if (line.size() > limit) events.push_back(skipped_event(line.size() - limit));
}

// Every line-feed-ended piece is a line, and so is a non-empty rest.
Events expected_events(std::string_view bytes, std::size_t limit) {
    Events events;
    for (std::size_t end = bytes.find('\n'); end != std::string_view::npos; end = bytes.find('\n')) {
        add_line(bytes.substr(0, end), limit, events);
        bytes.remove_prefix(end + 1);
    }
    if (!bytes.empty()) add_line(bytes, limit, events);
    return events;
}

// Records events; the handler of event number `stop_at` (from 1; 0: none) says stop.
struct Recorder {
    std::size_t stop_at;
    Events events;

    bool record(std::string event) {
        events.push_back(std::move(event));
        return events.size() != stop_at;
    }
};

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::size_t limit = input.ConsumeIntegralInRange<std::size_t>(0, largest_limit);
    Recorder recorder{input.ConsumeIntegralInRange<std::size_t>(0, latest_stop), {}};
    auto on_line = [&](std::string_view line) { return recorder.record(line_event(line)); };
    auto on_skipped = [&](std::size_t count) { return recorder.record(skipped_event(count)); };

    halvex::io::ServerLines lines(limit);
    std::string all;
    bool going = true;
    while (going && input.remaining_bytes() > 0) {
        std::string read = input.ConsumeBytesAsString(input.ConsumeIntegralInRange<std::size_t>(0, largest_read));
        all += read;
        going = lines.take(read, on_line, on_skipped);
    }
    if (going) going = lines.finish(on_line, on_skipped);

    Events expected = expected_events(all, limit);
    bool stopped = recorder.stop_at != 0 && recorder.stop_at <= expected.size();
    if (stopped) expected.resize(recorder.stop_at);
    check(going == !stopped);
    check(recorder.events == expected);
    return 0;
}
