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
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "commands/command.hpp"
#include "python/parameters.hpp"

namespace halvex::python {
using namespace commands;
namespace {

template <class T>
std::string python_kind() {
    if constexpr (std::is_same_v<T, bool>) {
        return "bool";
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

// "name: kind, ..." for the parameters a caller passes.
template <class R, Caller C>
std::string typed_parameters(std::string text) {
    for_each_field<R>([&](const auto& field) {
        if (!is_parameter(field, C)) return;
        if (!text.empty()) text += ", ";
        text += std::string(field.name) + ": " + annotation<std::remove_cvref_t<decltype(field)>>();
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

const char* header = "# Generated from the command declarations; do not edit.\n";

std::string init_stub() {
    return std::string(header) +
           "from . import client as client\n"
           "from . import commands as commands\n\n"
           "__all__ = [\"sum_as_string\", \"client\", \"commands\"]\n\n"
           "def sum_as_string(a: int, b: int) -> str: ...\n";
}

std::string client_stub() {
    std::string text = std::string(header) +
                       "from typing import final\n\n"
                       "from . import _classes\n"
                       "from .commands import Command\n\n"
                       "__all__ = [\"HalvexClient\", \"sum_as_string\"]\n\n"
                       "@final\n"
                       "class HalvexClient:\n"
                       "    def __new__(cls, server: str, control_port: int | None, transport_channel_port: int | None,"
                       " username: str | None, password: str | None) -> HalvexClient: ...\n"
                       "    @property\n"
                       "    def command_tag(self) -> int: ...\n"
                       "    def connect(self) -> None: ...\n"
                       "    def disconnect(self) -> None: ...\n"
                       "    def send_raw_command(self, message: str) -> int: ...\n"
                       "    def send_command(self, command: Command) -> int: ...\n";
    for_each_client_method([&]<class R>() {
        text += "    def " + std::string(R::info.client_method()) + "(" + typed_parameters<R, Caller::Client>("self") +
                ") -> None: ...\n";
    });
    text +=
        "    def print_details(self) -> None: ...\n\n"
        "def sum_as_string(a: int, b: int) -> str: ...\n";
    return text;
}

std::string commands_stub() {
    std::string text = std::string(header) +
                       "from typing import final\n\n"
                       "from typing_extensions import disjoint_base\n\n"
                       "from . import _classes\n\n"
                       "__all__ = [\"Command\"]\n\n"
                       "@disjoint_base\n"
                       "class Command:\n"
                       "    def __str__(self) -> str: ...\n";
    for_each_command([&]<class R>() {
        text += "    @staticmethod\n    def " + std::string(R::info.name) + "(" +
                typed_parameters<R, Caller::Constructor>("") + ") -> Command." + std::string(R::info.keyword) +
                ": ...\n";
    });
    for_each_command([&]<class R>() {
        std::string variant(R::info.keyword);
        std::string payload = "_classes." + variant;
        text +=
            "    @final\n"
            "    class " +
            variant +
            "(Command):\n"
            "        __match_args__ = (\"_0\",)\n"
            "        def __new__(cls, _0: " +
            payload + ") -> Command." + variant +
            ": ...\n"
            "        @property\n"
            "        def _0(self) -> " +
            payload +
            ": ...\n"
            "        def __len__(self) -> int: ...\n"
            "        def __getitem__(self, idx: int, /) -> " +
            payload + ": ...\n";
    });
    return text;
}

// Classes that no module holds: parameter kinds and command payloads.
std::string classes_stub() {
    std::string text = std::string(header) + "from typing import ClassVar, final\n";
    auto add_enum = [&]<class E>() {
        std::string name(kind_name<E>);
        text += "\n@final\nclass " + name + ":\n";
        for (const auto& member : EnumMembers<E>::list)
            text += "    " + std::string(member.name) + ": ClassVar[" + name + "]\n";
        text += "    def __int__(self) -> int: ...\n";
    };
    add_enum.template operator()<Channels>();
    add_enum.template operator()<Ecm>();
    for (std::string_view name :
         {kind_name<AudioFormatType>, kind_name<PayloadType>, kind_name<ToneType>, kind_name<ConstantWithDescription>})
        text += "\n@final\nclass " + std::string(name) + ": ...\n";
    for_each_command([&]<class R>() { text += "\n@final\nclass " + std::string(R::info.keyword) + ": ...\n"; });
    return text;
}

// The README's command table: one row per command, with the text written
// when every optional parameter is None.

template <class R, Caller C>
std::string marked_parameters() {
    std::string text;
    for_each_field<R>([&](const auto& field) {
        if (!is_parameter(field, C)) return;
        if (!text.empty()) text += ", ";
        text += std::string(field.name) + (accepts_none<std::remove_cvref_t<decltype(field)>> ? "?" : "");
    });
    return text;
}

template <class R>
bool client_fills_credentials() {
    bool fills = false;
    for_each_field<R>([&](const auto& field) { fills = fills || field.client == FromClient::Username; });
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
    bool ok = write_file(directory / "__init__.pyi", init_stub()) &&
              write_file(directory / "client.pyi", client_stub()) &&
              write_file(directory / "commands.pyi", commands_stub()) &&
              write_file(directory / "_classes.pyi", classes_stub());
    return ok ? 0 : 1;
}
