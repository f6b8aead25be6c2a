#include "python/client_type.hpp"

#include <cerrno>
#include <cstdint>
#include <iterator>
#include <limits>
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
#include "io/lifecycle.hpp"
#include "io/output.hpp"
#include "python/arguments.hpp"
#include "python/client_surface.hpp"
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

template <std::size_t N>
binding::Signature signature_of(const surface::Declared<N>& declared) {
    return {declared.name, declared.names()};
}

// Constructor.

// The built-in password's letters.  It is put together at run time, so the
// library's data do not hold it as one piece of text.
constexpr char default_password_letters[] = {'h', 'l', 'x'};

std::string default_password() { return {std::begin(default_password_letters), std::end(default_password_letters)}; }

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

bool convert_settings(PyObject* const* values, Settings& settings) {
    std::string_view server;
    if (!binding::convert_str(values[0], "server", server)) return false;
    if (!convert_or_default(values[1], "control_port", surface::default_control_port, settings.control_port))
        return false;
    if (!convert_or_default(values[2], "transport_channel_port", surface::default_transport_channel_port,
                            settings.transport_channel_port))
        return false;
    if (!convert_or_default(values[3], "username", std::string(surface::default_username), settings.username))
        return false;
    if (!convert_or_default(values[4], "password", default_password(), settings.password)) return false;
    if (!io::parse_address(server, settings.server)) return invalid_address(server);
    io::set_port(settings.server, settings.control_port);
    return true;
}

PyObject* client_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    PyObject* values[surface::constructor.parameter_count];
    if (!binding::parse_tuple_arguments(signature_of(surface::constructor), args, kwargs, values)) return nullptr;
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
        io::let_go(opened.connection);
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

// The one argument of send_raw_command and send_command (borrowed), or
// nullptr with the exception set.
PyObject* only_argument(const binding::Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) {
    binding::ArgumentSlots<1> storage;
    PyObject* const* values = nullptr;
    if (!binding::arguments_in_order(signature, args, nargs, kwnames, storage.data(), values)) return nullptr;
    return values[0];
}

// Sends the record's text, written straight into the client's line buffer.
template <class R>
TransmitResult transmit_record(PyObject* self, const R& record) {
    binding::InterpreterReleased waiting;
    return state_of(self).transmit_written(
        commands::text_length_bound(record), [&](char* out) { return commands::write_record(record, out); }, waiting);
}

PyObject* sent_tag(const TransmitResult& result) {
    if (result.outcome != Transmitted::sent) return raise_send_failure(result);
    // The signed conversion has a short road for the usual tags (below 2**30).
    if (result.tag <= std::numeric_limits<long long>::max())
        return PyLong_FromLongLong(static_cast<long long>(result.tag));
    return PyLong_FromUnsignedLongLong(result.tag);
}

PyObject* client_send_raw_command(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* message = only_argument(signature_of(surface::send_raw_command), args, nargs, kwnames);
    if (!message) return nullptr;
    binding::ExclusiveBorrow borrow(borrow_of(self));
    if (!borrow) return nullptr;
    std::string_view text;
    if (!binding::convert_str(message, "message", text)) return nullptr;
    binding::InterpreterReleased waiting;
    return sent_tag(state_of(self).transmit(text, waiting));
}

PyObject* client_send_command(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* argument = only_argument(signature_of(surface::send_command), args, nargs, kwnames);
    if (!argument) return nullptr;
    binding::ExclusiveBorrow borrow(borrow_of(self));
    if (!borrow) return nullptr;
    const commands::Command* command = command_value(argument);
    if (!command) {
        binding::wrong_type(argument, "command", "Command");
        return nullptr;
    }
    return sent_tag(std::visit([&](const auto& record) { return transmit_record(self, record); }, *command));
}

// One method per command, generated from its declaration.

template <class R>
PyObject* send_record(PyObject* self, const R& record) {
    TransmitResult result = transmit_record(self, record);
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
    std::string signature = binding::text_signature(R::info.client_method(), parameter_list<R, Caller::Client>("$self"));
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

// Never waits for another thread: the tag changes only while the interpreter
// is held, so the read gives the tag of the next line not yet sent, even
// while another thread's send waits.  Called back from Python code inside a
// method of this client, it refuses as a shared borrow would.
PyObject* client_command_tag(PyObject* self, void*) {
    if (borrow_of(self).held_here()) {
        PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
        return nullptr;
    }
    return PyLong_FromUnsignedLongLong(state_of(self).command_tag());
}

// A fixed method's entry, from its declaration in client_surface.hpp.
template <auto Function, std::size_t N>
PyMethodDef fixed_method(const surface::Declared<N>& declared) {
    int flags = N == 0 ? METH_NOARGS : METH_FASTCALL | METH_KEYWORDS;
    std::string signature = binding::text_signature(declared.name, parameter_list(declared.names(), "$self"));
    return {binding::keep(std::string(declared.name)), binding::method<Function>(), flags, binding::keep(signature)};
}

std::vector<PyMethodDef> method_table() {
    std::vector<PyMethodDef> methods{
        fixed_method<client_connect>(surface::connect),
        fixed_method<client_disconnect>(surface::disconnect),
        fixed_method<client_send_raw_command>(surface::send_raw_command),
        fixed_method<client_send_command>(surface::send_command),
    };
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (methods.push_back(command_method_def<commands::record_at<commands::client_method_order[I]>>()), ...);
    }
    (std::make_index_sequence<commands::command_count>());
    methods.push_back(fixed_method<client_print_details>(surface::print_details));
    methods.push_back({nullptr, nullptr, 0, nullptr});
    return methods;
}

Ref create_client_type() {
    static std::vector<PyMethodDef> methods = method_table();
    static PyGetSetDef properties[] = {
        {binding::keep(std::string(surface::command_tag)), binding::property<client_command_tag>(), nullptr, nullptr,
         nullptr},
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    static PyType_Slot slots[] = {
        {Py_tp_new, binding::slot<client_new>()},
        {Py_tp_dealloc, reinterpret_cast<void*>(client_dealloc)},
        {Py_tp_methods, methods.data()},
        {Py_tp_getset, properties},
        {Py_tp_doc, const_cast<char*>(binding::keep(binding::text_signature(
                        surface::constructor.name, parameter_list(surface::constructor.names()))))},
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
