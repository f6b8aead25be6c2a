// Writes what documents the Python surface from the command declarations, so
// that it can never drift from the commands: the type stubs (package
// halvex_rs-stubs) and the README's command table.
// Usage: halvex_stubgen <output directory>
//        halvex_stubgen --check-readme|--update-readme <README.md>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "commands/command.hpp"
#include "python/client_surface.hpp"
#include "python/parameters.hpp"

namespace halvex::python {
using namespace commands;
namespace {

template <class T>
std::string python_kind() {
    if constexpr (std::is_same_v<T, bool>) {
        return "bool | _classes.NumPyBool";
    } else if constexpr (std::is_integral_v<T>) {
        return "int";
    } else if constexpr (std::is_same_v<T, std::string>) {
        return "str";
    } else {
        return "_classes." + std::string(kind_name<T>);
    }
}

template <class Field>
std::string annotation() {
    std::string kind = python_kind<value_of_t<typename Field::member_type>>();
    return accepts_none<Field> ? kind + " | None" : kind;
}

template <class Field>
constexpr bool has_fallback = !std::is_same_v<std::remove_cvref_t<decltype(Field::fallback)>, NoFallback>;

// "name: kind, ..." for the parameters a caller passes.
template <class R, Caller C>
std::string typed_parameters(std::string text) {
    for_each_field<R>([&](const auto& field) {
        if (!is_parameter(field, C)) return;
        append_listed(text, std::string(field.name) + ": " + annotation<std::remove_cvref_t<decltype(field)>>());
    });
    return text;
}

template <class F>
void for_each_command(F&& f) {
    [&]<std::size_t... I>(std::index_sequence<I...>) { (f.template operator()<record_at<I>>(), ...); }
    (std::make_index_sequence<command_count>());
}

template <class F>
void for_each_client_method(F&& f) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (f.template operator()<record_at<client_method_order[I]>>(), ...);
    }
    (std::make_index_sequence<command_count>());
}

// Docstrings: what each parameter accepts, what goes on the wire and what a
// failed send raises, all read from the declarations.

template <class T>
std::string wire_value(const T& value) {
    std::string text;
    StringSink sink{text};
    detail::put_value(sink, value);
    return text;
}

template <class T>
std::string kind_description() {
    if constexpr (std::is_same_v<T, bool>) {
        return "bool or a NumPy boolean, written 1 or 0";
    } else if constexpr (std::is_integral_v<T>) {
        std::string name = std::string(std::is_signed_v<T> ? "i" : "u") + std::to_string(8 * sizeof(T));
        return name + ", " + std::to_string(std::numeric_limits<T>::min()) + " to " +
               std::to_string(std::numeric_limits<T>::max());
    } else if constexpr (std::is_same_v<T, std::string>) {
        return "str without line breaks";
    } else {
        // No module exposes these classes and no call returns one: naming a
        // member or a constant here would offer a value nobody can reach.
        static_assert(EnumerationKind<T> || ConstantKind<T>);
        return std::string(kind_name<T>) + ", a class that no module exposes and no call returns, so in practice None";
    }
}

template <class Field>
std::string none_description(const Field& field) {
    if constexpr (has_fallback<Field>) {
        return "; None writes " + wire_value(field.fallback.value);
    } else if constexpr (accepts_none<Field>) {
        return "; None leaves it out";
    } else {
        return "";
    }
}

// How a field shows in a template: "<name>", the value a client method
// writes itself, or nothing for a hidden field without a value.
template <class Field>
std::string template_value(const Field& field, Caller caller) {
    if (caller == Caller::Client && field.client_source == FromClient::HiddenFallback) {
        if constexpr (has_fallback<Field>) return wire_value(field.fallback.value);
        return "";
    }
    return "<" + std::string(field.name) + ">";
}

// The command's text with a placeholder per value, optional parts in brackets.
template <class R>
std::string wire_template(Caller caller) {
    std::string text(R::info.keyword);
    for_each_field<R>([&](const auto& field) {
        using Field = std::remove_cvref_t<decltype(field)>;
        std::string value = template_value(field, caller);
        if (value.empty()) return;
        std::string part = std::string(field.prefix) + value;
        bool may_be_left_out = accepts_none<Field> && !has_fallback<Field> && value.starts_with("<");
        text += may_be_left_out ? "[" + part + "]" : part;
    });
    return text;
}

template <class Field>
std::string parameter_description(const Field& field, Caller caller) {
    std::string line = "    - " + std::string(field.name) + ": ";
    if (caller == Caller::Client && field.client_source == FromClient::Username) return line + "the client's username";
    if (caller == Caller::Client && field.client_source == FromClient::Password) return line + "the client's password";
    return line + kind_description<value_of_t<typename Field::member_type>>() + none_description(field);
}

// One line per field the text can hold, passed or filled by the client.
template <class R>
std::string parameter_lines(Caller caller) {
    std::string text;
    for_each_field<R>([&](const auto& field) {
        if (caller == Caller::Client && field.client_source == FromClient::HiddenFallback) return;
        text += parameter_description(field, caller) + "\n";
    });
    return text.empty() ? text : "\n    Parameters:\n\n" + text;
}

std::string failure_description(const OnSendFailure& failure) {
    std::string signal =
        "    Ctrl-C (any signal handler that raises) while a send waits raises that exception\n"
        "    instead.\n";
    if (!failure.is_fatal())
        return "    If the line cannot be sent, raises RuntimeError \"No active connection to send message\"\n"
               "    or OSError \"Failed to send message: <reason> (os error N)\".\n" +
               signal;
    return "    If the line cannot be sent, raises FatalError \"" + std::string(failure.fatal_text) +
           ": TransmissionError { ... }\",\n"
           "    a BaseException that `except Exception` does not catch; its __cause__ is the\n"
           "    RuntimeError or OSError.\n" +
           signal;
}

std::string docstring(const std::string& indent, const std::string& body) {
    std::string text = indent + "\"\"\"";
    std::istringstream lines(body);
    bool first = true;
    for (std::string line; std::getline(lines, line); first = false) {
        if (first) {
            text += line;
        } else {
            text += line.empty() ? "\n" : "\n" + indent + (line.starts_with("    ") ? line.substr(4) : line);
        }
    }
    return text + "\n" + indent + "\"\"\"\n";
}

template <class R>
std::string client_method_doc() {
    return "Sends `" + wire_template<R>(Caller::Client) + " COMMANDTAG=<tag>`.\n" + parameter_lines<R>(Caller::Client) +
           "\n" + failure_description(R::info.on_send_failure);
}

template <class R>
std::string constructor_doc() {
    return "The command `" + wire_template<R>(Caller::Constructor) +
           "` as a value: str() gives its text;\n"
           "    HalvexClient.send_command sends it with the next tag and returns that tag.\n" +
           parameter_lines<R>(Caller::Constructor);
}

// The fixed members' docstrings; the generator refuses a member without one.
struct FixedDoc {
    std::string_view name;
    std::string_view text;
};

const FixedDoc fixed_docs[] = {
    {surface::constructor.name,
     "A client of the server at `server` (an IPv4 or IPv6 address, no host name). Nothing is\n"
     "    sent before connect(). None selects the default: control_port @control_port@,\n"
     "    transport_channel_port @transport_channel_port@, username \"@username@\", the built-in password.\n"
     "    Raises ValueError \"Invalid IP address: <text>\" for a bad address.\n"},
    {surface::command_tag, "The tag the next line will carry: counts the lines sent, from 0.\n"},
    {surface::connect.name,
     "Opens the TCP connection (one blocking attempt) and starts the reader thread, which\n"
     "    prints each server line as `Received: <line>` on file descriptor 1, then\n"
     "    `Connection closed.` when the server closes. Raises OSError\n"
     "    \"Failed to connect: <reason> (os error N)\" with its errno.\n"},
    {surface::disconnect.name,
     "Ends the client's side of the connection: shut down for writing, then closed. The reader\n"
     "    keeps printing what the server still sends. Raises RuntimeError\n"
     "    \"No active connection to disconnect\" when there is none, for example after a send\n"
     "    that a signal cut part-way gave the connection up.\n"},
    {surface::send_raw_command.name,
     "Sends `<message> COMMANDTAG=<tag>`, the message unchecked, and returns the tag.\n\n"
     "    If the line cannot be sent, raises RuntimeError \"No active connection to send message\"\n"
     "    or OSError \"Failed to send message: <reason> (os error N)\".\n"},
    {surface::send_command.name,
     "Sends `<the command's text> COMMANDTAG=<tag>` and returns the tag, to match the reply by.\n\n"
     "    If the line cannot be sent, raises RuntimeError \"No active connection to send message\"\n"
     "    or OSError \"Failed to send message: <reason> (os error N)\".\n"},
    {surface::print_details.name,
     "Prints `HalvexClient(server: ..., control_port: ..., ...)` on file descriptor 1,\n"
     "    the credentials in clear.\n"},
};

std::string replaced(std::string text, std::string_view marker, std::string_view value) {
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + value.size()))
        text.replace(at, marker.size(), value);
    return text;
}

// The member's docstring with the constructor's defaults put in; throws for
// a member that has none, so that the generator fails rather than omit it.
std::string fixed_doc(std::string_view name) {
    for (const FixedDoc& doc : fixed_docs) {
        if (doc.name != name) continue;
        std::string text = replaced(std::string(doc.text), "@control_port@",
                                    std::to_string(surface::default_control_port));
        text = replaced(text, "@transport_channel_port@", std::to_string(surface::default_transport_channel_port));
        return replaced(text, "@username@", surface::default_username);
    }
    throw std::runtime_error("no docstring for HalvexClient." + std::string(name));
}

template <std::size_t N>
std::string typed_parameters(const surface::Declared<N>& declared, std::string text) {
    for (std::size_t k = 0; k < N; ++k)
        append_listed(text, std::string(declared.parameters[k]) + ": " + std::string(declared.annotations[k]));
    return text;
}

template <std::size_t N>
std::string fixed_method_stub(const surface::Declared<N>& declared) {
    return "    def " + std::string(declared.name) + "(" + typed_parameters(declared, "self") + ") -> " +
           std::string(declared.returns) + ":\n" + docstring("        ", fixed_doc(declared.name));
}

template <class Tuple>
std::string fixed_methods_stub(const Tuple& methods) {
    return std::apply([](const auto&... declared) { return (fixed_method_stub(declared) + ...); }, methods);
}

const char* header = "# Generated from the command declarations; do not edit.\n";

std::string client_stub() {
    const auto& constructor = surface::constructor;
    std::string text = std::string(header) +
                       "from typing import final\n\n"
                       "from . import _classes\n"
                       "from ._commands import Command\n\n"
                       "__all__ = [\"HalvexClient\", \"sum_as_string\"]\n\n"
                       "@final\n"
                       "class HalvexClient:\n"
                       "    def __new__(" +
                       typed_parameters(constructor, "cls") + ") -> " + std::string(constructor.returns) + ":\n" +
                       docstring("        ", fixed_doc(constructor.name)) +
                       "    @property\n"
                       "    def " +
                       std::string(surface::command_tag) + "(self) -> int:\n" +
                       docstring("        ", fixed_doc(surface::command_tag)) +
                       fixed_methods_stub(surface::methods_before_commands);
    for_each_client_method([&]<class R>() {
        text += "    def " + std::string(R::info.client_method()) + "(" + typed_parameters<R, Caller::Client>("self") +
                ") -> None:\n" + docstring("        ", client_method_doc<R>());
    });
    return text + fixed_methods_stub(surface::methods_after_commands) +
           "\n"
           "def sum_as_string(a: int, b: int) -> str: ...\n";
}

template <class R>
std::string constructor_stub() {
    return "    @staticmethod\n    def " + std::string(R::info.name) + "(" + typed_parameters<R, Caller::Constructor>("") +
           ") -> Command." + std::string(R::info.keyword) + ":\n" + docstring("        ", constructor_doc<R>());
}

template <class R>
std::string variant_stub() {
    std::string variant(R::info.keyword);
    std::string payload = "_classes." + variant;
    return "    @final\n"
           "    class " +
           variant +
           "(Command):\n"
           "        __match_args__ = (\"_0\",)\n"
           "        def __new__(cls, _0: " +
           payload + ") -> Command." + variant +
           ": ...\n"
           "        def __str__(self) -> str: ...\n"
           "        @property\n"
           "        def _0(self) -> " +
           payload +
           ": ...\n"
           "        def __len__(self) -> int: ...\n"
           "        def __getitem__(self, idx: int, /) -> " +
           payload +
           ": ...\n"
           "        def __iter__(self) -> Iterator[" +
           payload + "]: ...\n";
}

// Command is abstract in the stubs, so that checkers refuse Command() as the
// runtime does.
std::string commands_stub() {
    std::string text = std::string(header) +
                       "from abc import ABCMeta, abstractmethod\n"
                       "from collections.abc import Iterator\n"
                       "from typing import final\n\n"
                       "from typing_extensions import disjoint_base\n\n"
                       "from . import _classes\n\n"
                       "__all__ = [\"Command\"]\n\n"
                       "@disjoint_base\n"
                       "class Command(metaclass=ABCMeta):\n"
                       "    \"\"\"A command as a value. Not instantiable: build one with a constructor such as\n"
                       "    Command.call_make(...); each command has its own final class, Command.CallMake, ...\n"
                       "    \"\"\"\n"
                       "    @abstractmethod\n"
                       "    def __str__(self) -> str: ...\n";
    for_each_command([&]<class R>() { text += constructor_stub<R>(); });
    for_each_command([&]<class R>() { text += variant_stub<R>(); });
    return text;
}

// An enumeration's members are left out: nothing can reach the class, so a
// member named in a program would pass the checkers and fail at run time.
template <class E>
std::string enum_stub() {
    return "\n@final\nclass " + std::string(kind_name<E>) + ":\n    def __int__(self) -> int: ...\n";
}

std::string indented(const std::string& text) {
    std::string out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) out += line.empty() ? "\n" : "    " + line + "\n";
    return out;
}

// Classes that no module holds: parameter kinds, command payloads, the
// fatal error and the shape of a NumPy boolean.  They are nested in a class,
// not put in a module of their own, so that annotations can name them while
// an import of them is refused, as it fails at run time.
std::string classes_stub() {
    std::string body = "\"\"\"Classes that no module holds at run time: for annotations only.\"\"\"\n\n"
                       "class NumPyBool(Protocol):\n"
                       "    \"\"\"A NumPy boolean (numpy.bool_), accepted wherever bool is; NumPy is not needed.\"\"\"\n"
                       "    @property\n"
                       "    def ndim(self) -> Literal[0]: ...\n"
                       "    def item(self) -> bool: ...\n\n"
                       "class FatalError(BaseException):\n"
                       "    \"\"\"Raised by a session or call-control command method whose line cannot be sent.\n\n"
                       "    A BaseException, so `except Exception` does not catch it. No module holds the class\n"
                       "    at run time: catch BaseException and test type(error).__name__ == \"FatalError\".\n"
                       "    Its __cause__ is the RuntimeError or OSError of the failed send.\n"
                       "    \"\"\"\n";
    for_each_parameter_kind([&]<class T>() {
        if constexpr (EnumerationKind<T>) {
            body += enum_stub<T>();
        } else {
            body += "\n@final\nclass " + std::string(kind_name<T>) + ": ...\n";
        }
    });
    for_each_command([&]<class R>() { body += "\n@final\nclass " + std::string(R::info.keyword) + ": ...\n"; });
    return "\n@final\nclass _classes:\n" + indented(body);
}

// The submodules' stubs have private names: `client` and `commands` are
// attributes of the module at run time, not importable modules, so only the
// attribute names must resolve (`from halvex_rs.client import ...` is
// refused, as it fails at run time).
std::string init_stub() {
    return std::string(header) +
           "from typing import Literal, Protocol, final\n\n"
           "from . import _client as client\n"
           "from . import _commands as commands\n\n"
           "__all__ = [\"sum_as_string\", \"client\", \"commands\"]\n\n"
           "def sum_as_string(a: int, b: int) -> str: ...\n" +
           classes_stub();
}

// The README's command table: one row per command, with the text written
// when every optional parameter is None.

template <class R, Caller C>
std::string marked_parameters() {
    std::string text;
    for_each_field<R>([&](const auto& field) {
        if (!is_parameter(field, C)) return;
        append_listed(text, std::string(field.name) + (accepts_none<std::remove_cvref_t<decltype(field)>> ? "?" : ""));
    });
    return text;
}

template <class R>
bool client_fills_credentials() {
    bool fills = false;
    for_each_field<R>([&](const auto& field) { fills = fills || field.client_source == FromClient::Username; });
    return fills;
}

template <class R>
std::string client_note() {
    std::string own = marked_parameters<R, Caller::Client>();
    if (R::info.client_method() == R::info.name && own == marked_parameters<R, Caller::Constructor>()) return "";
    std::string note = " (client: `" + std::string(R::info.client_method()) + "(" + own + ")`";
    if (client_fills_credentials<R>()) note += ", with its own credentials";
    return note + ")";
}

template <class R>
std::string failure_cell() {
    const OnSendFailure& failure = R::info.on_send_failure;
    return failure.is_fatal() ? "`FatalError` \"" + std::string(failure.fatal_text) + "\"" : "raises the error";
}

// A readable value for a required field: numbers counted from 7, texts
// showing the parameter's name.
template <class T>
void put_example(T& member, std::string_view name, unsigned& next_number) {
    if constexpr (std::is_same_v<T, bool>) {
        member = true;
    } else if constexpr (std::is_integral_v<T>) {
        member = static_cast<T>(next_number++);
    } else if constexpr (std::is_same_v<T, std::string>) {
        member = "<" + std::string(name) + ">";
    }
}

template <class R>
std::string example_text() {
    R record{};
    unsigned next_number = 7;
    for_each_field<R>([&](const auto& field) {
        auto& member = field.of(record);
        if constexpr (!std::is_same_v<std::remove_cvref_t<decltype(field.fallback)>, NoFallback>) {
            member = field.fallback.value;
        } else if constexpr (!is_optional_v<std::remove_cvref_t<decltype(member)>>) {
            put_example(member, field.name, next_number);
        }
    });
    return command_to_text(record);
}

std::string readme_heading() { return "## The " + std::to_string(command_count) + " commands"; }

std::vector<std::string> readme_table() {
    std::vector<std::string> rows = {
        "| # | Constructor and parameters (`?`: accepts `None`) | If sending fails |"
        " Example text (every `?` given `None`) |",
        "|---|---|---|---|",
    };
    std::size_t number = 0;
    for_each_command([&]<class R>() {
        rows.push_back("| " + std::to_string(number++) + " | `" + std::string(R::info.name) + "(" +
                       marked_parameters<R, Caller::Constructor>() + ")`" + client_note<R>() + " | " +
                       failure_cell<R>() + " | `" + example_text<R>() + "` |");
    });
    return rows;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool is_command_heading(const std::string& line) { return line.starts_with("## The ") && line.ends_with(" commands"); }

// The README with its command heading and table replaced by generated ones;
// empty when the README has no such section.
std::string with_generated_table(const std::string& readme) {
    std::vector<std::string> lines = lines_of(readme);
    auto heading = std::find_if(lines.begin(), lines.end(), is_command_heading);
    if (heading == lines.end()) return "";
    auto first_row = std::find_if(heading, lines.end(), [](const std::string& l) { return l.starts_with("| # |"); });
    auto after_table = std::find_if(first_row, lines.end(), [](const std::string& l) { return !l.starts_with("|"); });
    if (first_row == lines.end()) return "";
    std::vector<std::string> table = readme_table();
    *heading = readme_heading();
    first_row = lines.erase(first_row, after_table);
    lines.insert(first_row, table.begin(), table.end());
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    return static_cast<bool>(out);
}

int check_readme(const std::filesystem::path& path, bool update) {
    std::string current = read_file(path);
    std::string generated = with_generated_table(current);
    if (generated.empty()) {
        std::cerr << path << ": no \"## The N commands\" section with a table\n";
        return 1;
    }
    if (update) return write_file(path, generated) ? 0 : 1;
    if (generated == current) return 0;
    std::cerr << path << ": the command table differs from the declarations; "
              << "run halvex_stubgen --update-readme " << path << "\nExpected:\n"
              << readme_heading() << "\n";
    for (const std::string& row : readme_table()) std::cerr << row << "\n";
    return 1;
}

}  // namespace
}  // namespace halvex::python

int main(int argc, char** argv) {
    using namespace halvex::python;
    if (argc == 3 && (argv[1] == std::string_view("--check-readme") || argv[1] == std::string_view("--update-readme")))
        return check_readme(argv[2], argv[1] == std::string_view("--update-readme"));
    if (argc != 2) {
        std::cerr << "usage: halvex_stubgen <output directory>\n"
                     "       halvex_stubgen --check-readme|--update-readme <README.md>\n";
        return 2;
    }
    std::filesystem::path directory(argv[1]);
    std::filesystem::create_directories(directory);
    try {
        bool ok = write_file(directory / "__init__.pyi", init_stub()) &&
                  write_file(directory / "_client.pyi", client_stub()) &&
                  write_file(directory / "_commands.pyi", commands_stub());
        return ok ? 0 : 1;
    } catch (const std::runtime_error& error) {
        std::cerr << "halvex_stubgen: " << error.what() << "\n";
        return 1;
    }
}
