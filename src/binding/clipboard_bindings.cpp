// clipboard.set_text / clipboard.get_text. They run with the GIL held: a
// clipboard tool finishes quickly, and one that does not is stopped at the
// time limit.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
#include <string_view>

#include "binding/bindings.h"
#include "clipboard/clipboard.h"

namespace py = pybind11;

namespace vesk_binding {

void define_clipboard_functions(py::module_& m) {
    m.def("set_text", &clipboard::set_text, "Set text to system clipboard", py::arg("text"),
          py::arg("warn_tty") = true, py::arg("debug") = false);
    m.def("get_text", py::overload_cast<bool, bool>(&clipboard::get_text),
          "Get text from system clipboard", py::arg("warn_tty") = true, py::arg("debug") = false);
}

}  // namespace vesk_binding
