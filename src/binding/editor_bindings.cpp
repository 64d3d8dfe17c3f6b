// The three editor functions of `input`. The editor runs with the GIL
// released so other Python threads keep going while the user types. Whenever
// a signal reaches the run, the run's signal check takes the GIL back for a
// moment and lets the interpreter run its handlers: a handler that raises
// ends the run (frame finished, terminal restored) and its exception leaves
// the call. After the run, pending handlers run once more, so that the SIGINT
// raised for Ctrl+C surfaces as KeyboardInterrupt.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <unistd.h>

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "binding/bindings.h"
#include "input/history.h"
#include "input/input.h"
#include "input/print_above.h"

namespace py = pybind11;

namespace vesk_binding {
namespace {

bool interpreter_is_finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;
#endif
}

// Takes the GIL back for a thread that released it. Once the interpreter is
// shutting down, a thread other than the one shutting it down must not take
// it: depending on the version it would hang or be ended from inside the
// interpreter, unwinding through whatever frames are on its stack. A run
// that ends then (in a daemon thread) has already restored the terminal; the
// thread stays here until the process is gone.
void take_gil(PyThreadState* state) {
    if (interpreter_is_finalizing()) {
        for (;;) ::pause();
    }
    PyEval_RestoreThread(state);
}

// Runs `run(check)` without the GIL, then raises whatever a signal handler
// raised. Taking the GIL back happens in plain code, never in a destructor:
// a thread ended by the interpreter during shutdown must not unwind through
// a noexcept frame.
template <typename Result, typename Run>
Result run_released(Run&& run) {
    Result result{};
    PyThreadState* state = PyEval_SaveThread();
    const input::SignalCheck check = [&state] {
        if (interpreter_is_finalizing()) return true;
        take_gil(std::exchange(state, nullptr));
        // An exception a handler raised stays set in this thread's state
        // until the call raises it.
        const bool go_on = PyErr_CheckSignals() == 0;
        state = PyEval_SaveThread();
        return go_on;
    };
    bool stopped = false;
    try {
        result = run(check);
    } catch (const input::RunStopped&) {
        stopped = true;
#if defined(__GLIBCXX__)
    } catch (abi::__forced_unwind&) {
        throw;  // the thread is being ended: no GIL to take
#endif
    } catch (...) {
        if (state == nullptr) throw;
        take_gil(state);
        // A handler that raised comes first: the run failed on its way out.
        if (PyErr_Occurred() != nullptr) throw py::error_already_set();
        throw;
    }
    take_gil(state);
    if (stopped || PyErr_CheckSignals() != 0) throw py::error_already_set();
    return result;
}

// The `history` argument is resolved first, so that a bad one raises before
// the terminal is touched.
std::string multiline_input(const std::string& prompt, int timeout_ms, const py::object& history) {
    std::unique_ptr<input::History> owned;
    input::History* store = history_argument(history, owned);
    return run_released<std::string>([&](const input::SignalCheck& check) {
        return input::multiline_input(prompt, timeout_ms, check, store);
    });
}

// `initial` is the one copy of the text the run edits: it becomes the
// document.
std::optional<std::string> multiline_edit(const std::string& prompt, std::string initial,
                                          bool enter_newline, int timeout_ms,
                                          const py::object& history) {
    std::unique_ptr<input::History> owned;
    input::History* store = history_argument(history, owned);
    return run_released<std::optional<std::string>>([&](const input::SignalCheck& check) {
        return input::multiline_edit(prompt, std::move(initial), enter_newline, timeout_ms, check,
                                     store);
    });
}

std::string multiline_input_autoreturn(const std::string& prompt,
                                       const std::vector<std::string>& options, int timeout_ms,
                                       const py::object& history) {
    std::unique_ptr<input::History> owned;
    input::History* store = history_argument(history, owned);
    return run_released<std::string>([&](const input::SignalCheck& check) {
        return input::multiline_input_autoreturn(prompt, options, timeout_ms, check, store);
    });
}

// Above the frame of a running editor call; with none, to sys.stdout, with a
// line end when the text has none. The queue takes the text in a moment, so
// the GIL stays held.
void print_above(const std::string& text) {
    if (input::queue_print_above(text)) return;
    const py::object out = py::module_::import("sys").attr("stdout");
    if (out.is_none()) return;
    out.attr("write")(text.empty() || text.back() != '\n' ? text + "\n" : text);
    out.attr("flush")();
}

}  // namespace

void define_editor_functions(py::module_& m) {
    // A terminal that is gone is the end of input, as for input().
    py::register_exception_translator([](std::exception_ptr raised) {
        try {
            if (raised) std::rethrow_exception(raised);
        } catch (const input::TerminalGone& gone) {
            PyErr_SetString(PyExc_EOFError, gone.what());
        }
    });
    m.def("multiline_input", &multiline_input,
          "Get multiline input from user with the given prompt.\n"
          "timeout_ms: if > 0, returns get_timeout_sentinel() after this many ms of idle.\n"
          "Ctrl+C raises KeyboardInterrupt; a terminal that is gone (hung up) raises EOFError.\n"
          "Draws on the terminal of stdin, also when stdout is redirected.\n"
          "history: a History, a path (str or os.PathLike) of a history file, or None;\n"
          "a submitted text is appended to it.",
          py::arg("prompt"), py::arg("timeout_ms") = 0, py::kw_only(),
          py::arg("history") = py::none());
    m.def("multiline_edit", &multiline_edit,
          "Edit existing text with multiline input.\n"
          "Ctrl+A returns get_editing_aborted_sentinel() to abort editing.\n"
          "timeout_ms: if > 0, returns get_timeout_sentinel() after this many ms of idle.\n"
          "Ctrl+C raises KeyboardInterrupt; a terminal that is gone (hung up) raises EOFError.\n"
          "Draws on the terminal of stdin, also when stdout is redirected.\n"
          "history: a History, a path (str or os.PathLike) of a history file, or None;\n"
          "a submitted text is appended to it.",
          py::arg("prompt"), py::arg("initial"), py::arg("enter_newline") = true,
          py::arg("timeout_ms") = 0, py::kw_only(), py::arg("history") = py::none());
    m.def("multiline_input_autoreturn", &multiline_input_autoreturn,
          "Get multiline input with auto-return on matching options.\n"
          "timeout_ms: if > 0, returns get_timeout_sentinel() after this many ms of idle.\n"
          "Ctrl+C raises KeyboardInterrupt; a terminal that is gone (hung up) raises EOFError.\n"
          "Draws on the terminal of stdin, also when stdout is redirected.\n"
          "history: a History, a path (str or os.PathLike) of a history file, or None;\n"
          "a submitted text is appended to it.",
          py::arg("prompt"), py::arg("options"), py::arg("timeout_ms") = 0, py::kw_only(),
          py::arg("history") = py::none());
    m.def("print_above", &print_above,
          "Print text above the frame of the editor call running in this process.\n"
          "Safe from any thread and from signal handlers. The text (any number of\n"
          "lines; a final newline is optional) appears above the frame, which is drawn\n"
          "again below it with the edit undisturbed. With no editor call running, the\n"
          "text is written to sys.stdout, ending with a newline.",
          py::arg("text"));
}

}  // namespace vesk_binding
