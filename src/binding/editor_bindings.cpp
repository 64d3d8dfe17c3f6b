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
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "binding/bindings.h"
#include "input/features/history.h"
#include "input/features/print_above.h"
#include "input/input.h"
#include "input/terminal/terminal.h"

namespace py = pybind11;

namespace vesk_binding {

void flush_python_streams() {
    const py::module_ sys = py::module_::import("sys");
    for (const char* name : {"stdout", "stderr"}) {
        const py::object stream = sys.attr(name);
        if (stream.is_none()) continue;
        try {
            stream.attr("flush")();
        } catch (const py::error_already_set&) {
            // A stream that cannot be flushed is no reason to refuse the call.
        }
    }
}

bool& print_must_not_wait() {
    thread_local bool must_not = false;
    return must_not;
}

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
        // until the call raises it. A handler here runs on the run's own
        // thread: what it prints must not wait for the run.
        print_must_not_wait() = true;
        const bool go_on = PyErr_CheckSignals() == 0;
        print_must_not_wait() = false;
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
    flush_python_streams();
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
    flush_python_streams();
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
    flush_python_streams();
    return run_released<std::string>([&](const input::SignalCheck& check) {
        return input::multiline_input_autoreturn(prompt, options, timeout_ms, check, store);
    });
}

// Whether a caller that waits (without the GIL) goes on waiting: not once a
// signal handler raised, nor while the interpreter shuts down.
bool keep_waiting() {
    if (interpreter_is_finalizing()) return false;
    const PyGILState_STATE gil = PyGILState_Ensure();
    const bool go_on = PyErr_CheckSignals() == 0;
    PyGILState_Release(gil);
    return go_on;
}

// Runs `wait()` without the GIL; the GIL is taken back as take_gil does.
template <typename Wait>
auto wait_released(Wait&& wait) {
    PyThreadState* state = PyEval_SaveThread();
    auto result = wait();
    take_gil(state);
    return result;
}

// Queues `text` for the running editor call; false when none takes text.
// Past the queue's bound the caller waits without the GIL, signals handled
// meanwhile (a handler that raises ends the wait and raises here), except
// on the run's own thread (a signal handler there), where the text is
// dropped and counted.
bool queue_for_run(const std::string& text) {
    input::Queued queued = input::queue_print_above(text, nullptr);
    if (queued == input::Queued::Full) {
        if (print_must_not_wait()) {
            input::count_dropped_print(text.size());
            return true;
        }
        const std::function<bool()> check = keep_waiting;
        queued = wait_released([&] { return input::queue_print_above(text, &check); });
        if (queued == input::Queued::Interrupted) {
            if (PyErr_Occurred() != nullptr) throw py::error_already_set();
            return true;
        }
    }
    return queued != input::Queued::NoRun;
}

// Writes `text` to `stream` once what an editor call left for the terminal
// is written, so that it comes after that.
void write_after_runs(const py::object& stream, const py::object& text) {
    if (input::run_output_pending()) {
        const bool waited = wait_released([] { return input::wait_run_output(keep_waiting); });
        if (!waited && PyErr_Occurred() != nullptr) throw py::error_already_set();
    }
    if (stream.is_none()) return;
    stream.attr("write")(text);
}

// At exit, the output that editor calls left for a terminal that took
// nothing for a while is given the time to reach it, as an interpreter
// flushing its standard output does; a signal ends the wait.
void wait_for_run_output() {
    if (!input::run_output_pending()) return;
    const bool waited = wait_released([] { return input::wait_run_output(keep_waiting); });
    if (!waited && PyErr_Occurred() != nullptr) throw py::error_already_set();
}

// Above the frame of a running editor call; with none, to sys.stdout. The
// default line end is not doubled after a text that has one.
void print_above(const std::string& text, const std::string& end) {
    std::string line = text;
    if (end != "\n" || line.empty() || line.back() != '\n') line += end;
    if (line.empty()) return;
    if (queue_for_run(line)) return;
    const py::object out = py::module_::import("sys").attr("stdout");
    write_after_runs(out, py::str(line));
    if (!out.is_none()) out.attr("flush")();
}

// What patch_stdout puts in place of sys.stdout and sys.stderr: text
// written while an editor call runs goes above its frame (a partial line
// stays open there until the rest comes), other text to the stream it
// replaced.
class PatchedStream {
  public:
    explicit PatchedStream(py::object real) : real_(std::move(real)) {}

    py::int_ write(const py::object& text) {
        if (PyUnicode_Check(text.ptr()) == 0) {
            throw py::type_error(std::string("write() argument must be str, not ") +
                                 Py_TYPE(text.ptr())->tp_name);
        }
        const Py_ssize_t length = PyUnicode_GetLength(text.ptr());
        if (length == 0) return py::int_(0);
        const auto encoded = py::reinterpret_steal<py::bytes>(
            PyUnicode_AsEncodedString(text.ptr(), "utf-8", "replace"));
        if (!encoded) throw py::error_already_set();
        if (!queue_for_run(std::string(encoded))) write_after_runs(real_, text);
        return py::int_(length);
    }
    void flush() {
        if (!real_.is_none()) real_.attr("flush")();
    }
    const py::object& real() const { return real_; }

  private:
    py::object real_;
};

// The context manager of patch_stdout: both streams replaced on entry, and
// put back on exit, however the block ends.
class StdoutPatch {
  public:
    void enter() {
        const py::module_ sys = py::module_::import("sys");
        saved_out_ = sys.attr("stdout");
        saved_err_ = sys.attr("stderr");
        sys.attr("stdout") = py::cast(PatchedStream(saved_out_));
        sys.attr("stderr") = py::cast(PatchedStream(saved_err_));
        entered_ = true;
    }
    bool exit(const py::args&) {
        if (!entered_) return false;
        entered_ = false;
        const py::module_ sys = py::module_::import("sys");
        sys.attr("stdout") = saved_out_;
        sys.attr("stderr") = saved_err_;
        saved_out_ = py::none();
        saved_err_ = py::none();
        return false;
    }

  private:
    py::object saved_out_ = py::none();
    py::object saved_err_ = py::none();
    bool entered_ = false;
};

// What patch_stdout returns, named in its signature as the context manager
// it is (its class is not in the module).
struct ContextManager {
    py::object object;
};

}  // namespace
}  // namespace vesk_binding

namespace pybind11::detail {
template <>
struct type_caster<vesk_binding::ContextManager> {
    PYBIND11_TYPE_CASTER(vesk_binding::ContextManager,
                         const_name("contextlib.AbstractContextManager[None]"));
    bool load(handle, bool) { return false; }
    static handle cast(const vesk_binding::ContextManager& src, return_value_policy, handle) {
        return src.object.inc_ref();
    }
};
}  // namespace pybind11::detail

namespace vesk_binding {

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
          "lines) and then `end` appear above the frame, which stays below them with\n"
          "the edit undisturbed. With end=\"\" the line stays open: the next call\n"
          "continues it, so a reply can be streamed token by token; a call that ends\n"
          "with the line open closes it. The default end is not doubled after a text\n"
          "that ends with a newline. With no editor call running, text + end is\n"
          "written to sys.stdout. Text the terminal has not taken when a call ends\n"
          "is written when it takes output again, before any later text. Past a few\n"
          "megabytes queued for a terminal that takes nothing, the caller waits (in a\n"
          "signal handler on the editor's thread the text is dropped, and a note\n"
          "says how much).",
          py::arg("text"), py::arg("end") = "\n");

    py::module_::import("atexit").attr("register")(py::cpp_function(&wait_for_run_output));

    py::class_<PatchedStream> stream_class(m, "_PatchedStream");
    stream_class.def("write", &PatchedStream::write, py::arg("text"))
        .def("flush", &PatchedStream::flush)
        .def("writable", [](const PatchedStream&) { return true; })
        .def("readable", [](const PatchedStream&) { return false; })
        .def("seekable", [](const PatchedStream&) { return false; })
        .def("isatty",
             [](const PatchedStream& self) {
                 return !self.real().is_none() && self.real().attr("isatty")().cast<bool>();
             })
        .def("fileno", [](const PatchedStream& self) { return self.real().attr("fileno")(); })
        .def("__getattr__", [](const PatchedStream& self, const std::string& name) {
            return self.real().attr(name.c_str());
        });
    py::class_<StdoutPatch> patch_class(m, "_StdoutPatch");
    patch_class.def("__enter__", &StdoutPatch::enter).def("__exit__", &StdoutPatch::exit);
    m.def(
        "patch_stdout", [] { return ContextManager{py::cast(StdoutPatch())}; },
        "A context manager: inside the block, whatever is written to sys.stdout and\n"
        "sys.stderr, from any thread, goes above the frame while an editor call runs\n"
        "(a partial line stays open there, so print(token, end=\"\", flush=True)\n"
        "streams) and to the streams it replaced otherwise. Both streams are put\n"
        "back when the block ends, also by an exception.");
    // The two classes are reached through patch_stdout only; they live as
    // long as the interpreter, held here rather than by the module.
    stream_class.inc_ref();
    patch_class.inc_ref();
    py::delattr(m, "_PatchedStream");
    py::delattr(m, "_StdoutPatch");
}

}  // namespace vesk_binding
