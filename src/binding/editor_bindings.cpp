// The three editor functions of `input`. The editor runs with the GIL
// released so other Python threads keep going while the user types; after
// the run, pending signal handlers are run so that the SIGINT raised for
// Ctrl+C surfaces as KeyboardInterrupt.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "binding/bindings.h"
#include "input/input.h"

namespace py = pybind11;

namespace vesk_binding {
namespace {

// Runs `run` without the GIL, then raises whatever a signal handler raised.
template <typename Result, typename Run>
Result run_released(Run&& run) {
    Result result{};
    {
        py::gil_scoped_release release;  // re-acquired even when `run` throws
        result = run();
    }
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    return result;
}

std::string multiline_input(const std::string& prompt, int timeout_ms) {
    return run_released<std::string>([&] { return input::multiline_input(prompt, timeout_ms); });
}

std::optional<std::string> multiline_edit(const std::string& prompt, const std::string& initial,
                                          bool enter_newline, int timeout_ms) {
    return run_released<std::optional<std::string>>(
        [&] { return input::multiline_edit(prompt, initial, enter_newline, timeout_ms); });
}

std::string multiline_input_autoreturn(const std::string& prompt,
                                       const std::vector<std::string>& options, int timeout_ms) {
    return run_released<std::string>(
        [&] { return input::multiline_input_autoreturn(prompt, options, timeout_ms); });
}

}  // namespace

void define_editor_functions(py::module_& m) {
    m.def("multiline_input", &multiline_input,
          "Get multiline input from user with the given prompt.\n"
          "timeout_ms: if > 0, returns get_timeout_sentinel() after this many ms of idle.\n"
          "Ctrl+C raises KeyboardInterrupt.",
          py::arg("prompt"), py::arg("timeout_ms") = 0);
    m.def("multiline_edit", &multiline_edit,
          "Edit existing text with multiline input.\n"
          "Ctrl+A returns get_editing_aborted_sentinel() to abort editing.\n"
          "timeout_ms: if > 0, returns get_timeout_sentinel() after this many ms of idle.\n"
          "Ctrl+C raises KeyboardInterrupt.",
          py::arg("prompt"), py::arg("initial"), py::arg("enter_newline") = true,
          py::arg("timeout_ms") = 0);
    m.def("multiline_input_autoreturn", &multiline_input_autoreturn,
          "Get multiline input with auto-return on matching options.\n"
          "timeout_ms: if > 0, returns get_timeout_sentinel() after this many ms of idle.\n"
          "Ctrl+C raises KeyboardInterrupt.",
          py::arg("prompt"), py::arg("options"), py::arg("timeout_ms") = 0);
}

}  // namespace vesk_binding
