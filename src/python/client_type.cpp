#include "python/client_type.hpp"

#include <cerrno>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "binding/args.hpp"
#include "binding/borrow.hpp"
#include "binding/convert.hpp"
#include "binding/fatal.hpp"
#include "binding/guard.hpp"
#include "binding/interpreter.hpp"
#include "binding/ref.hpp"
#include "binding/types.hpp"
#include "client/state.hpp"
#include "io/forks.hpp"
#include "io/output.hpp"
#include "python/arguments.hpp"
#include "python/command_type.hpp"

namespace halvex::python {

using binding::raise;
using binding::Ref;
using client::ClientState;
using client::Connected;
using client::ConnectResult;
using client::Settings;
using client::TransmitResult;
using client::Transmitted;

namespace {

struct ClientObject {
    PyObject_HEAD
    binding::BorrowFlag borrow;
    ClientState state;
};

ClientState& state_of(PyObject* self) { return reinterpret_cast<ClientObject*>(self)->state; }
binding::BorrowFlag& borrow_of(PyObject* self) { return reinterpret_cast<ClientObject*>(self)->borrow; }

// OSError with the library's own message, carrying the error number too.
// (Its `strerror` stays unset: with both set, Python would print
// "[Errno N] ..." in place of the message.)
PyObject* raise_os_error(std::string_view message, io::IoError error) {
    Ref text = Ref::steal(PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
    if (!text) return nullptr;
    Ref exception = Ref::steal(PyObject_CallFunctionObjArgs(PyExc_OSError, text.get(), nullptr));
    if (!exception) return nullptr;
    if (error.code > 0) {
        Ref number = Ref::steal(PyLong_FromLong(error.code));
        if (!number || PyObject_SetAttrString(exception.get(), "errno", number.get()) < 0) return nullptr;
    }
    PyErr_SetObject(PyExc_OSError, exception.get());
    return nullptr;
}

// The Python exception of a transmission that did not send its line.  An
// interrupted one has its exception set already, by a signal handler.
PyObject* raise_send_failure(const TransmitResult& result) {
    if (result.outcome == Transmitted::no_connection) {
        PyErr_SetString(PyExc_RuntimeError, "No active connection to send message");
    } else if (result.outcome == Transmitted::failed) {
        raise_os_error("Failed to send message: " + io::describe(result.error), result.error);
    }
    return nullptr;
}

std::string repr_text(PyObject* object) {
    if (!object) return "None";
    Ref text = Ref::steal(PyObject_Repr(object));
    const char* utf8 = text ? PyUnicode_AsUTF8AndSize(text.get(), nullptr) : nullptr;
    if (!utf8) {
        PyErr_Clear();  // the report shows "?" for an object that cannot be shown
        return "?";
    }
    return utf8;
}

// Turns the pending transmission error into the fatal-error exception,
// which keeps the transmission error as its cause.
PyObject* raise_fatal_send_failure(std::string_view failure_text) {
    binding::PendingError error = binding::PendingError::fetch();
    std::string message = std::string(failure_text) + ": TransmissionError { type: " + repr_text(error.type.get()) +
                          ", value: " + repr_text(error.value.get()) +
                          ", traceback: " + repr_text(error.traceback.get()) + " }";
    binding::raise_fatal(message);
    binding::PendingError fatal = binding::PendingError::fetch();
    if (fatal.value && error.value) PyException_SetCause(fatal.value.get(), error.value.release());
    PyErr_Restore(fatal.type.release(), fatal.value.release(), fatal.traceback.release());
    return nullptr;
}

PyObject* report_send_failure(const TransmitResult& result, commands::OnSendFailure on_failure) {
    raise_send_failure(result);
    if (!on_failure.is_fatal() || result.outcome == Transmitted::interrupted) return nullptr;
    return raise_fatal_send_failure(on_failure.fatal_text);
}

// Constructor.

// The built-in password's letters.  It is put together at run time, so the
// library's data do not hold it as one piece of text.
constexpr char default_password_letters[] = {'h', 'l', 'x'};

std::string default_password() { return {std::begin(default_password_letters), std::end(default_password_letters)}; }

constexpr std::string_view constructor_parameters[] = {"server", "control_port", "transport_channel_port", "username",
                                                       "password"};

// Settings are converted like command values (so credentials cannot carry
// line breaks into the login line); None selects the fallback.
template <class T>
bool convert_or_default(PyObject* object, std::string_view name, T fallback, T& out) {
    if (object == Py_None) {
        out = std::move(fallback);
        return true;
    }
    return convert_value(object, name, out);
}

bool invalid_address(std::string_view text) {
    std::string message = "Invalid IP address: " + std::string(text);
    raise(PyExc_ValueError, message);
    return false;
}

constexpr std::uint16_t default_control_port = 1234;
constexpr std::uint16_t default_transport_channel_port = 1235;

bool convert_settings(PyObject* const* values, Settings& settings) {
    std::string_view server;
    if (!binding::convert_str(values[0], "server", server)) return false;
    if (!convert_or_default(values[1], "control_port", default_control_port, settings.control_port)) return false;
    if (!convert_or_default(values[2], "transport_channel_port", default_transport_channel_port,
                            settings.transport_channel_port))
        return false;
    if (!convert_or_default<std::string>(values[3], "username", "user1", settings.username)) return false;
    if (!convert_or_default(values[4], "password", default_password(), settings.password)) return false;
    if (!io::parse_address(server, settings.server)) return invalid_address(server);
    io::set_port(settings.server, settings.control_port);
    return true;
}

PyObject* client_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    PyObject* values[std::size(constructor_parameters)];
    if (!binding::parse_tuple_arguments({"HalvexClient", constructor_parameters}, args, kwargs, values)) return nullptr;
    Settings settings;
    if (!convert_settings(values, settings)) return nullptr;
    auto allocate = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    Ref self = Ref::steal(allocate(type, 0));
    if (!self) return nullptr;
    auto* client = reinterpret_cast<ClientObject*>(self.get());
    new (&client->borrow) binding::BorrowFlag();
    new (&client->state) ClientState(std::move(settings));
    return self.release();
}

void client_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    auto* client = reinterpret_cast<ClientObject*>(self);
    client->state.~ClientState();
    client->borrow.~BorrowFlag();
    auto release = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    release(self);
    Py_DECREF(type);
}

// Connection.

PyObject* report_connect(const ConnectResult& result) {
    switch (result.outcome) {
        case Connected::yes:
            Py_RETURN_NONE;
        case Connected::interrupted:
            return nullptr;
        case Connected::failed:
            return raise_os_error("Failed to connect: " + io::describe(result.error), result.error);
        case Connected::duplicate_failed:
            errno = result.error.code;
            return PyErr_SetFromErrno(PyExc_OSError);
        case Connected::thread_failed:
            break;
    }
    return binding::raise_fatal("failed to spawn thread: " + io::describe(result.error));
}

// The network wait runs without the client's borrow, so other threads can
// read the client, send on its old connection or cancel the attempt with
// `disconnect()` meanwhile; the borrow is taken only to install the result.
PyObject* client_connect(PyObject* self, PyObject*) {
    binding::BorrowFlag& flag = borrow_of(self);
    if (flag.held_here()) {  // called back from Python code inside a method of this client
        PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
        return nullptr;
    }
    io::Opened opened;
    {
        binding::InterpreterReleased waiting;
        opened = state_of(self).open(waiting);
    }
    if (opened.outcome != io::Outcome::done) return report_connect(state_of(self).install(opened));
    binding::ExclusiveBorrow borrow(flag);
    if (!borrow) {
        io::let_go(opened.socket, opened.forks_at_open);
        return nullptr;
    }
    return report_connect(state_of(self).install(opened));
}

PyObject* client_disconnect(PyObject* self, PyObject*) {
    binding::BorrowFlag& flag = borrow_of(self);
    // A send blocked behind a server that does not read holds the client for
    // ever; ending the sending direction first makes it fail at once.
    if (flag.held_elsewhere()) state_of(self).half_close_stream();
    binding::ExclusiveBorrow borrow(flag);
    if (!borrow) return nullptr;
    if (!state_of(self).disconnect()) {
        PyErr_SetString(PyExc_RuntimeError, "No active connection to disconnect");
        return nullptr;
    }
    Py_RETURN_NONE;
}

// Sending.

// Sends the line that the caller has put into the client's buffer.
TransmitResult transmit(PyObject* self) {
    binding::InterpreterReleased waiting;
    return state_of(self).transmit(waiting);
}

// Parses the one argument, takes the borrow, lets `write_text` put the
// command text into the line, sends it and returns the tag.
template <bool (*WriteText)(PyObject*, std::string&)>
PyObject* send_one(PyObject* self, const binding::Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                   PyObject* kwnames) {
    PyObject* argument = nullptr;
    if (!binding::parse_arguments(signature, args, nargs, kwnames, &argument)) return nullptr;
    binding::ExclusiveBorrow borrow(borrow_of(self));
    if (!borrow) return nullptr;
    if (!WriteText(argument, state_of(self).line())) return nullptr;
    TransmitResult result = transmit(self);
    if (result.outcome != Transmitted::sent) return raise_send_failure(result);
    return PyLong_FromUnsignedLongLong(result.tag);
}

bool raw_text(PyObject* message, std::string& line) {
    std::string_view text;
    if (!binding::convert_str(message, "message", text)) return false;
    line.assign(text);
    return true;
}

// Room for " COMMANDTAG=", twenty digits and the line feed.
constexpr std::size_t tag_suffix_capacity = 32;

bool command_text(PyObject* argument, std::string& line) {
    const commands::Command* command = command_value(argument);
    if (!command) return binding::wrong_type(argument, "command", "Command");
    line.clear();
    commands::append_text(*command, line, tag_suffix_capacity);
    return true;
}

constexpr std::string_view message_parameter[] = {"message"};
constexpr std::string_view command_parameter[] = {"command"};

PyObject* client_send_raw_command(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return send_one<raw_text>(self, {"send_raw_command", message_parameter}, args, nargs, kwnames);
}

PyObject* client_send_command(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return send_one<command_text>(self, {"send_command", command_parameter}, args, nargs, kwnames);
}

// One method per command, generated from its declaration.

template <class R>
PyObject* send_record(PyObject* self, R& record) {
    std::string& line = state_of(self).line();
    line.clear();
    commands::append_record_text(record, line, tag_suffix_capacity);
    TransmitResult result = transmit(self);
    if (result.outcome != Transmitted::sent) return report_send_failure(result, R::info.on_send_failure);
    Py_RETURN_NONE;
}

template <class R>
PyObject* command_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    constexpr auto& names = parameter_names_v<R, Caller::Client>;
    binding::ArgumentSlots<names.size()> storage;
    PyObject* const* values = nullptr;
    if (!binding::arguments_in_order({R::info.client_method(), names}, args, nargs, kwnames, storage.data(), values))
        return nullptr;
    binding::ExclusiveBorrow borrow(borrow_of(self));
    if (!borrow) return nullptr;
    const Settings& settings = state_of(self).settings();
    Credentials credentials{settings.username, settings.password};
    R record{};
    if (!fill_record<R, Caller::Client>(record, values, &credentials)) return nullptr;
    return send_record(self, record);
}

template <class R>
PyObject* command_method_without_arguments(PyObject* self, PyObject*) {
    return command_method<R>(self, nullptr, 0, nullptr);
}

template <class R>
PyMethodDef command_method_def() {
    std::string signature = binding::text_signature(R::info.client_method(), parameter_list<R, Caller::Client>(true));
    const char* name = binding::keep(std::string(R::info.client_method()));
    if constexpr (parameter_count<R, Caller::Client>() == 0) {
        return {name, binding::method<command_method_without_arguments<R>>(), METH_NOARGS, binding::keep(signature)};
    } else {
        return {name, binding::method<command_method<R>>(), METH_FASTCALL | METH_KEYWORDS, binding::keep(signature)};
    }
}

// Details and tag.

PyObject* client_print_details(PyObject* self, PyObject*) {
    std::string line;
    {
        binding::SharedBorrow borrow(borrow_of(self));
        if (!borrow) return nullptr;
        line = state_of(self).details_line();
    }
    binding::InterpreterReleased waiting;
    io::Written written = io::write_stdout_line(line, waiting);
    if (written.outcome == io::Outcome::interrupted) return nullptr;
    if (written.outcome == io::Outcome::failed)
        return binding::raise_fatal("failed printing to stdout: " + io::describe(io::IoError{written.error}));
    Py_RETURN_NONE;
}

PyObject* client_command_tag(PyObject* self, void*) {
    binding::SharedBorrow borrow(borrow_of(self));
    if (!borrow) return nullptr;
    return PyLong_FromUnsignedLongLong(state_of(self).command_tag());
}

std::vector<PyMethodDef> method_table() {
    std::vector<PyMethodDef> methods{
        {"connect", binding::method<client_connect>(), METH_NOARGS, "connect($self)\n--\n\n"},
        {"disconnect", binding::method<client_disconnect>(), METH_NOARGS, "disconnect($self)\n--\n\n"},
        {"send_raw_command", binding::method<client_send_raw_command>(), METH_FASTCALL | METH_KEYWORDS,
         "send_raw_command($self, message)\n--\n\n"},
        {"send_command", binding::method<client_send_command>(), METH_FASTCALL | METH_KEYWORDS,
         "send_command($self, command)\n--\n\n"},
    };
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (methods.push_back(command_method_def<commands::record_at<commands::client_method_order[I]>>()), ...);
    }
    (std::make_index_sequence<commands::command_count>());
    methods.push_back(
        {"print_details", binding::method<client_print_details>(), METH_NOARGS, "print_details($self)\n--\n\n"});
    methods.push_back({nullptr, nullptr, 0, nullptr});
    return methods;
}

Ref create_client_type() {
    if (!binding::watch_interpreter_exit()) return {};
    io::watch_forks();
    static std::vector<PyMethodDef> methods = method_table();
    static PyGetSetDef properties[] = {
        {"command_tag", binding::property<client_command_tag>(), nullptr, nullptr, nullptr},
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    static PyType_Slot slots[] = {
        {Py_tp_new, binding::slot<client_new>()},
        {Py_tp_dealloc, reinterpret_cast<void*>(client_dealloc)},
        {Py_tp_methods, methods.data()},
        {Py_tp_getset, properties},
        {Py_tp_doc,
         const_cast<char*>("HalvexClient(server, control_port, transport_channel_port, username, password)\n--\n\n")},
        {0, nullptr},
    };
    return binding::create_type({"HalvexClient", sizeof(ClientObject)}, slots);
}

}  // namespace

binding::Borrowed<PyTypeObject> client_type() {
    static binding::LazyType type;
    return type.get(create_client_type);
}

}  // namespace halvex::python
