/* The yardstick of the instruction figure, as a Python extension module.

   instructions_stub.empty(*args, **kwargs)   does nothing and returns None:
       a METH_FASTCALL | METH_KEYWORDS function, the way the library's
       methods are called, so that its cost is what any native method pays
       for being called with the same arguments.
   instructions_stub.zero()         sets callgrind's counters to zero;
   instructions_stub.dump(name)     writes them to a profile named `name`
                                    and sets them to zero again.
   Outside callgrind, zero() and dump() do nothing. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <valgrind/callgrind.h>

static PyObject* empty(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    (void)self, (void)args, (void)nargs, (void)kwnames;
    Py_RETURN_NONE;
}

static PyObject* zero(PyObject* self, PyObject* unused) {
    (void)self, (void)unused;
    CALLGRIND_ZERO_STATS;
    Py_RETURN_NONE;
}

static PyObject* dump(PyObject* self, PyObject* name) {
    (void)self;
    const char* text = PyUnicode_AsUTF8(name);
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

PyMODINIT_FUNC PyInit_instructions_stub(void) { return PyModule_Create(&module); }
