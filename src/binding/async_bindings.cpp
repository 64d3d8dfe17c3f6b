// The asyncio forms of the three editor functions. The run lives in the
// event loop: the terminal is read through the loop's reader, the session's
// timers are the loop's, and other tasks run while the user types. The
// session's driver (input/async_run.h) is a class of this module that the
// coroutines below drive; cancelling the awaiting task ends the run as
// Ctrl+C does, and the task gets CancelledError.
#include <pybind11/eval.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "binding/bindings.h"
#include "input/features/history.h"
#include "input/session/async_run.h"
#include "input/session/editor_call.h"
#include "input/terminal/plain_line.h"

namespace py = pybind11;

namespace vesk_binding {
namespace {

// Asked while the history's lock is waited for, in the loop's thread with
// the GIL held: a handler that raises ends the wait.
bool signal_check() {
    return PyErr_CheckSignals() == 0;
}

// Runs `f`; a history lock wait that a signal handler ended raises that
// handler's exception.
template <typename F>
auto handler_raises(F&& f) {
    try {
        return f();
    } catch (const input::HistoryInterrupted&) {
        throw py::error_already_set();
    }
}

// One call: its history, its editor call and the run that drives it.
class AsyncCall {
  public:
    AsyncCall(input::CallKind kind, const std::string& prompt, std::string initial,
              const std::vector<std::string>& options, bool enter_newline, int timeout_ms,
              const py::object& history)
        : call_(kind, prompt, std::move(initial), options, enter_newline, timeout_ms,
                history_argument(history, owned_), signal_check) {}

    // Takes the terminal; raises as the blocking calls do (another run
    // holds it, standard input is no terminal).
    // The loop's thread empties the queue of printed text while the run
    // lives: text printed there never waits for room in it.
    void open() {
        flush_python_streams();
        run_ = std::make_unique<input::AsyncRun>(call_);
        print_must_not_wait() = true;
    }
    input::AsyncRun& run() {
        if (!run_) throw std::runtime_error("the editor run is not open");
        return *run_;
    }
    // Gives the terminal back: the caller has removed its readers first.
    void close() {
        if (!run_) return;
        print_must_not_wait() = false;
        if (run_->done()) outcome_ = run_->outcome();
        run_.reset();
    }

    // The call's value; Ctrl+C raises SIGINT first, so that the program's
    // own interrupt handling takes over (KeyboardInterrupt by default).
    py::object result() {
        if (!outcome_) throw std::runtime_error("the editor run has no outcome");
        input::CallResult result =
            handler_raises([&] { return call_.result(std::move(*outcome_)); });
        outcome_.reset();
        if (result.interrupt) {
            std::raise(SIGINT);
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        }
        if (!result.value) return py::none();
        return py::str(*result.value);
    }

  private:
    std::unique_ptr<input::History> owned_;
    input::EditorCall call_;
    std::unique_ptr<input::AsyncRun> run_;
    std::optional<input::EditorOutcome> outcome_;
};

// The coroutines, run in the submodule's namespace.
constexpr const char* kCoroutines = R"py(
from __future__ import annotations

import asyncio as _asyncio


async def _drive(call):
    loop = _asyncio.get_running_loop()
    call.open()
    run_done = loop.create_future()
    timer = None
    writing = False
    fds = ()

    def after():
        nonlocal timer, writing
        if call.done():
            if not run_done.done():
                run_done.set_result(None)
            return
        if call.wants_write() != writing:
            writing = not writing
            if writing:
                loop.add_writer(call.output_fd(), step, call.on_writable)
            else:
                loop.remove_writer(call.output_fd())
        # The timer stays when it is still due when the session wants it.
        delay = call.delay_ms()
        due = None if delay < 0 else loop.time() + delay / 1000
        if timer is not None and (due is None or abs(timer.when() - due) > 0.001):
            timer.cancel()
            timer = None
        if timer is None and due is not None:
            timer = loop.call_at(due, fire)

    def fire():
        nonlocal timer
        timer = None
        step(call.on_timer)

    def step(event):
        try:
            event()
        except BaseException as error:
            if not run_done.done():
                run_done.set_exception(error)
            return
        after()

    try:
        fds = (call.input_fd(), call.wake_fd())
        loop.add_reader(fds[0], step, call.on_input)
        loop.add_reader(fds[1], step, call.on_wake)
        step(call.start)
        await run_done
    except BaseException:
        call.cancel()
        raise
    finally:
        for fd in fds:
            loop.remove_reader(fd)
        if writing:
            loop.remove_writer(call.output_fd())
        if timer is not None:
            timer.cancel()
        call.close()
    return call.result()


async def _plain(blocking, *args, **kwargs):
    # A terminal that takes no escape sequence: the one line is read in the
    # terminal's own mode by the blocking call, on a thread of the loop's
    # executor, so that other tasks go on meanwhile.
    loop = _asyncio.get_running_loop()
    return await loop.run_in_executor(None, lambda: blocking(*args, **kwargs))


async def multiline_input_async(prompt, timeout_ms=0, *, history=None) -> str:
    """The asyncio form of multiline_input: the same result, keys and errors.

    The run takes the terminal through the running event loop, so other tasks
    go on while the user types. Cancelling the task (or a wait_for timeout)
    ends the run as Ctrl+C would, the terminal given back, and raises
    CancelledError."""
    if _plain_terminal():
        return await _plain(multiline_input, prompt, timeout_ms, history=history)
    return await _drive(_AsyncCall._input(prompt, timeout_ms, history))


async def multiline_edit_async(prompt, initial, enter_newline=True, timeout_ms=0, *,
                               history=None) -> str | None:
    """The asyncio form of multiline_edit: the same result, keys and errors.

    See multiline_input_async for how it runs and how it is cancelled."""
    if _plain_terminal():
        return await _plain(multiline_edit, prompt, initial, enter_newline, timeout_ms,
                            history=history)
    return await _drive(_AsyncCall._edit(prompt, initial, enter_newline, timeout_ms, history))


async def multiline_input_autoreturn_async(prompt, options, timeout_ms=0, *,
                                           history=None) -> str:
    """The asyncio form of multiline_input_autoreturn: the same result, keys and errors.

    See multiline_input_async for how it runs and how it is cancelled."""
    if _plain_terminal():
        return await _plain(multiline_input_autoreturn, prompt, options, timeout_ms,
                            history=history)
    return await _drive(_AsyncCall._autoreturn(prompt, options, timeout_ms, history))
)py";

}  // namespace

void define_async_functions(py::module_& m) {
    // The coroutines and their helpers live in a namespace of their own;
    // only the three calls join the module.
    const py::object scope_module =
        py::module_::import("types").attr("ModuleType")(m.attr("__name__"));
    py::dict scope = scope_module.attr("__dict__");
    scope["__builtins__"] = py::module_::import("builtins");
    py::class_<AsyncCall>(scope_module, "_AsyncCall", "One run of an asyncio editor call.")
        .def_static("_input",
                    [](const std::string& prompt, int timeout_ms, const py::object& history) {
                        return std::make_unique<AsyncCall>(
                            input::CallKind::Input, prompt, std::string(),
                            std::vector<std::string>{}, true, timeout_ms, history);
                    })
        .def_static("_edit",
                    [](const std::string& prompt, std::string initial, bool enter_newline,
                       int timeout_ms, const py::object& history) {
                        return handler_raises([&] {
                            return std::make_unique<AsyncCall>(
                                input::CallKind::Edit, prompt, std::move(initial),
                                std::vector<std::string>{}, enter_newline, timeout_ms, history);
                        });
                    })
        .def_static("_autoreturn",
                    [](const std::string& prompt, const std::vector<std::string>& options,
                       int timeout_ms, const py::object& history) {
                        return std::make_unique<AsyncCall>(input::CallKind::AutoReturn, prompt,
                                                           std::string(), options, true, timeout_ms,
                                                           history);
                    })
        .def("open", &AsyncCall::open)
        .def("close", &AsyncCall::close)
        .def("result", &AsyncCall::result)
        .def("input_fd", [](AsyncCall& c) { return c.run().input_fd(); })
        .def("wake_fd", [](AsyncCall& c) { return c.run().wake_fd(); })
        .def("output_fd", [](AsyncCall& c) { return c.run().output_fd(); })
        .def("start", [](AsyncCall& c) { c.run().start(); })
        .def("on_input", [](AsyncCall& c) { c.run().on_input(); })
        .def("on_wake", [](AsyncCall& c) { c.run().on_wake(); })
        .def("on_timer", [](AsyncCall& c) { c.run().on_timer(); })
        .def("on_writable", [](AsyncCall& c) { c.run().on_writable(); })
        .def("cancel", [](AsyncCall& c) { c.run().cancel(); })
        .def("wants_write", [](AsyncCall& c) { return c.run().wants_write(); })
        .def("delay_ms", [](AsyncCall& c) { return c.run().delay_ms(); })
        .def("done", [](AsyncCall& c) { return c.run().done(); });

    scope["_plain_terminal"] =
        py::cpp_function([] { return input::is_dumb_terminal(std::getenv("TERM")); });
    for (const char* name : {"multiline_input", "multiline_edit", "multiline_input_autoreturn"}) {
        scope[name] = m.attr(name);
    }
    py::exec(kCoroutines, scope);
    for (const char* name :
         {"multiline_input_async", "multiline_edit_async", "multiline_input_autoreturn_async"}) {
        m.attr(name) = scope[name];
    }
}

}  // namespace vesk_binding
