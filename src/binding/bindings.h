// Definitions of the functions of the two submodules.
#pragma once

#include <pybind11/pybind11.h>

// The module is built for one minor version of the interpreter and must refuse
// any other with a clear ImportError from its version check. That check only
// runs if the shared object loads at all, so the few interpreter functions
// that exist in some minor versions and not in others are referenced weakly:
// where one is missing the module still loads, the check fails the import, and
// the function is never called.
#if PY_VERSION_HEX < 0x030D0000
#pragma weak _PyThreadState_UncheckedGet
#pragma weak _Py_IsFinalizing
#else
#pragma weak PyThreadState_GetUnchecked
#pragma weak Py_IsFinalizing
#pragma weak PyObject_ClearManagedDict
#pragma weak PyObject_VisitManagedDict
#endif

#include <memory>

namespace input {
class History;
}

namespace vesk_binding {

void define_clipboard_functions(pybind11::module_& clipboard);
void define_history_class(pybind11::module_& input);
void define_editor_functions(pybind11::module_& input);
void define_async_functions(pybind11::module_& input);

// What the program wrote to sys.stdout and sys.stderr goes out before an
// editor call writes its prompt, as input() does; a stream that cannot be
// flushed is left as it is.
void flush_python_streams();

// Whether text printed on this thread must not wait for room in the queue
// of printed text: the thread runs the editor's signal handlers, or drives
// an editor run from its event loop, and is what empties the queue.
bool& print_must_not_wait();

// The store that the `history` argument of an editor function names: None
// gives none, a History itself, a path a new History of that file (held by
// `owned`). Raises TypeError for anything else and OSError for a path that
// cannot hold a history.
input::History* history_argument(pybind11::handle value, std::unique_ptr<input::History>& owned);

}  // namespace vesk_binding
