/* The yardstick of the instruction figure, as a Python extension module.

   instructions_stub.empty(*args, **kwargs)   does nothing and returns None:
       a METH_FASTCALL | METH_KEYWORDS function, the way the library's
       methods are called, so that its cost is what any native method pays
       for being called with the same arguments.
   instructions_stub.Command.call_make(resource_id, number, None x 5)
       the least a native command value can do for the measured render:
       a static method that checks its seven arguments (an int, a str with
       no line break, five None), keeps them in an object whose memory is
       reused, and whose str() writes the same text in one go.  Its cost is
       the floor of that operation on this interpreter: the calls, the
       objects and the str, with almost no work of its own.
   instructions_stub.zero()         sets callgrind's counters to zero;
   instructions_stub.dump(name)     writes them to a profile named `name`
                                    and sets them to zero again.
   Outside callgrind, zero() and dump() do nothing. */
#define PY_SSIZE_T_CLEAN
#define Py_LIMITED_API 0x030B0000 /* as the library is built */
#include <Python.h>
#include <string.h>
#include <valgrind/callgrind.h>

static PyObject* empty(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    (void)self, (void)args, (void)nargs, (void)kwnames;
    Py_RETURN_NONE;
}

/* The floor of the render: a command holding a resource id and a number. */

typedef struct {
    PyObject_HEAD
    unsigned long resource_id;
    Py_ssize_t number_length;
    char number[32];
} Command;

static PyTypeObject* command_type;
enum { kept_capacity = 32 };
static void* kept_blocks[kept_capacity];
static int kept_count;

static PyObject* refuse(PyObject* kind, const char* message) {
    PyErr_SetString(kind, message);
    return NULL;
}

static PyObject* call_make(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    (void)self;
    if (kwnames != NULL || nargs != 7) return refuse(PyExc_TypeError, "call_make() takes 7 positional arguments");
    if (!PyLong_CheckExact(args[0])) return refuse(PyExc_TypeError, "resource_id: int expected");
    unsigned long resource_id = PyLong_AsUnsignedLong(args[0]);
    if (resource_id == (unsigned long)-1 && PyErr_Occurred()) return NULL;
    if (resource_id > 0xFFFFFFFFul) return refuse(PyExc_OverflowError, "resource_id: out of range");
    if (!PyUnicode_CheckExact(args[1])) return refuse(PyExc_TypeError, "number: str expected");
    Py_ssize_t length = 0;
    const char* number = PyUnicode_AsUTF8AndSize(args[1], &length);
    if (number == NULL) return NULL;
    if (length > (Py_ssize_t)sizeof ((Command*)0)->number) return refuse(PyExc_ValueError, "number: too long");
    for (Py_ssize_t k = 0; k < length; ++k)
        if (number[k] == '\n' || number[k] == '\r') return refuse(PyExc_ValueError, "number: line break");
    for (int k = 2; k < 7; ++k)
        if (args[k] != Py_None) return refuse(PyExc_TypeError, "only None is measured here");
    Command* command = kept_count > 0 ? kept_blocks[--kept_count] : PyObject_Malloc(sizeof(Command));
    if (command == NULL) return PyErr_NoMemory();
    PyObject_Init((PyObject*)command, command_type);
    command->resource_id = resource_id;
    command->number_length = length;
    memcpy(command->number, number, (size_t)length);
    return (PyObject*)command;
}

static char* decimal(char* out, unsigned long value) {
    char digits[10];
    int count = 0;
    do digits[count++] = (char)('0' + value % 10);
    while ((value /= 10) != 0);
    while (count > 0) *out++ = digits[--count];
    return out;
}

static PyObject* command_str(PyObject* self) {
    const Command* command = (const Command*)self;
    static const char head[] = "CallMake ", tail[] = " TimeOut=30000 Privacy=0 Screen=1";
    char text[128];
    char* end = text;
    memcpy(end, head, sizeof head - 1), end += sizeof head - 1;
    end = decimal(end, command->resource_id);
    *end++ = ' ';
    memcpy(end, command->number, (size_t)command->number_length), end += command->number_length;
    memcpy(end, tail, sizeof tail - 1), end += sizeof tail - 1;
    return PyUnicode_FromStringAndSize(text, end - text);
}

static void command_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    if (kept_count < kept_capacity) {
        kept_blocks[kept_count++] = self;
    } else {
        PyObject_Free(self);
    }
    Py_DECREF(type);
}

static PyMethodDef command_methods[] = {
    {"call_make", (PyCFunction)(void (*)(void))call_make, METH_FASTCALL | METH_KEYWORDS | METH_STATIC, NULL},
    {NULL, NULL, 0, NULL},
};

static PyType_Slot command_slots[] = {
    {Py_tp_dealloc, command_dealloc},
    {Py_tp_str, command_str},
    {Py_tp_methods, command_methods},
    {0, NULL},
};

static PyType_Spec command_spec = {"instructions_stub.Command", sizeof(Command), 0, Py_TPFLAGS_DEFAULT, command_slots};

static PyObject* zero(PyObject* self, PyObject* unused) {
    (void)self, (void)unused;
    CALLGRIND_ZERO_STATS;
    Py_RETURN_NONE;
}

static PyObject* dump(PyObject* self, PyObject* name) {
    (void)self;
    const char* text = PyUnicode_AsUTF8AndSize(name, NULL);
    if (text == NULL) return NULL;
    CALLGRIND_DUMP_STATS_AT(text);
    Py_RETURN_NONE;
}

static PyMethodDef methods[] = {
    {"empty", (PyCFunction)(void (*)(void))empty, METH_FASTCALL | METH_KEYWORDS, NULL},
    {"zero", zero, METH_NOARGS, NULL},
    {"dump", dump, METH_O, NULL},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef module = {PyModuleDef_HEAD_INIT, "instructions_stub", NULL, -1, methods};

PyMODINIT_FUNC PyInit_instructions_stub(void) {
    PyObject* created = PyModule_Create(&module);
    if (created == NULL) return NULL;
    command_type = (PyTypeObject*)PyType_FromSpec(&command_spec);
    if (command_type == NULL || PyModule_AddObjectRef(created, "Command", (PyObject*)command_type) < 0) {
        Py_DECREF(created);
        return NULL;
    }
    return created;
}
