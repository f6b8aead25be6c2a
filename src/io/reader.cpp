#include "io/reader.hpp"

#include <pthread.h>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>

#include "io/lifecycle.hpp"
#include "io/line_text.hpp"
#include "io/output.hpp"
#include "io/syscalls.hpp"

namespace halvex::io {
namespace {

constexpr std::size_t read_buffer_size = 8192;

class Printer {
public:
    Printer() { received_prefix.copy(line_, received_prefix.size()); }

    // Prints a line, given whole or in pieces; false when standard output
    // can no longer be written.
    bool print(std::span<const std::string_view> pieces) {
        Written written = write_stdout_line(pieces, waiting_);
        if (written.outcome == Outcome::done) return true;
        report_to_stderr({"reader stopped: cannot write standard output: ", describe(IoError{written.error})});
        return false;
    }
    bool print(std::string_view text) { return print({&text, 1}); }

    bool print_received(std::string_view raw_line) {
        std::string_view text;
        if (trimmed_ascii_line(raw_line, text)) return print_plain(text);  // the usual line: not decoded
        return print_decoded(raw_line);
    }

private:
    // Out of line, so that the usual line's road stays short enough to be inlined.
    [[gnu::noinline]] bool print_decoded(std::string_view raw_line) {
        format_received_line(raw_line, output_);
        bool printed = print(output_);
        if (output_.capacity() > kept_buffer_capacity) std::string().swap(output_);
        return printed;
    }

    // A plain line is copied behind the prefix the buffer keeps and written
    // in one piece: the kernel takes one piece for less CPU time than three
    // (a writev of prefix, text and line feed), and the copy costs less
    // than the difference.  A longer line goes out in those three pieces,
    // from where it was read: copying it would cost more than it saves.
    bool print_plain(std::string_view text) {
        constexpr std::size_t room = copied_line_limit - received_prefix.size() - 1;
        if (text.size() > room) {
            const std::string_view pieces[] = {received_prefix, text, "\n"};
            return print(pieces);
        }
        // The C library's copy: the compiler's own loop for it runs longer.
        char* end = line_ + received_prefix.size() + text.copy(line_ + received_prefix.size(), text.size());
        *end++ = '\n';
        return print(std::string_view(line_, static_cast<std::size_t>(end - line_)));
    }

    PlainWaiting waiting_;
    std::string output_;
    char line_[copied_line_limit];  // "Received: ", then the plain line being printed
};

// The decimal text of `value`, written into `digits`.
std::string_view decimal(std::size_t value, char (&digits)[24]) {
    return {digits, static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits)};
}

void report_skipped(std::size_t skipped) {
    char limit_digits[24];
    char skipped_digits[24];
    report_to_stderr({"a server line was longer than ", decimal(server_line_limit, limit_digits),
                      " bytes: printed cut, ", decimal(skipped, skipped_digits), " bytes skipped"});
}

// Reads the connection to its end, printing each line.  False when printing failed.
bool print_server_lines(int socket, Printer& printer) {
    char buffer[read_buffer_size];
    ServerLines lines;
    auto on_line = [&](std::string_view raw) { return printer.print_received(raw); };
    auto on_skipped = [](std::size_t skipped) {
        report_skipped(skipped);
        return true;
    };
    for (;;) {
        ssize_t received = sys().read(socket, buffer, sizeof buffer);
        if (received < 0 && errno == EINTR) continue;
        // A read error (a reset) ends the connection like a close: what it
        // had sent of its last line is printed too.
        if (received <= 0) return lines.finish(on_line, on_skipped);
        if (!lines.take(std::string_view(buffer, static_cast<std::size_t>(received)), on_line, on_skipped))
            return false;
    }
}

void* reader_main(void* argument) {
    int socket = static_cast<int>(reinterpret_cast<std::intptr_t>(argument));
    try {
        Printer printer;
        if (print_server_lines(socket, printer)) printer.print("Connection closed.\n");
    } catch (const std::exception& error) {  // memory ran out for a line; the report allocates nothing
        report_to_stderr({"reader stopped: ", error.what()});
    }
    reader_done(socket);
    return nullptr;
}

}  // namespace

int start_reader(int socket) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    // Signals stay with the interpreter's threads; the reader never sees EINTR.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pthread_t thread;
    int error =
        pthread_create(&thread, &attributes, reader_main, reinterpret_cast<void*>(static_cast<std::intptr_t>(socket)));
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    pthread_attr_destroy(&attributes);
    if (error != 0) reader_done(socket);
    return error;
}

}  // namespace halvex::io
