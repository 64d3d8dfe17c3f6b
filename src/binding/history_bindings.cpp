// input.History, and the `history` argument of the editor functions. File
// access runs without the GIL: another process may hold the file's lock. The
// wait for it has no bound here, but the interpreter's signal handlers run
// during it, so Ctrl+C (KeyboardInterrupt) or a handler that raises ends it.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "binding/bindings.h"
#include "input/features/history.h"

namespace py = pybind11;

namespace vesk_binding {
namespace {

// The errno and path of `error` as Python's OSError subclass for them
// (FileNotFoundError, PermissionError, IsADirectoryError, ...).
[[noreturn]] void raise_os_error(const std::system_error& error, const std::string& path) {
    if (const auto* refused = dynamic_cast<const input::HistoryFileRefused*>(&error)) {
        // OSError(errno, reason, filename): the reason in place of strerror.
        py::object exception = py::reinterpret_steal<py::object>(PyObject_CallFunction(
            PyExc_OSError, "isO&", error.code().value(), refused->reason().c_str(),
            PyUnicode_DecodeFSDefault, path.c_str()));
        if (exception) PyErr_SetObject(PyExc_OSError, exception.ptr());
        throw py::error_already_set();
    }
    errno = error.code().value();
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
    throw py::error_already_set();
}

// Between tries at the file's lock: the interpreter's signal handlers run;
// one that raises ends the wait, its exception set.
const input::LockWait kInterruptibleWait{std::nullopt, [] {
                                             const py::gil_scoped_acquire acquire;
                                             return PyErr_CheckSignals() == 0;
                                         }};

// Runs `call` on `history` without the GIL; a file error becomes OSError,
// an interrupted wait the exception a signal handler raised.
template <typename Call>
auto unlocked(input::History& history, Call&& call) {
    try {
        const py::gil_scoped_release release;
        return call(history);
    } catch (const std::system_error& error) {
        raise_os_error(error, history.path().value_or(std::string()));
    } catch (const input::HistoryInterrupted&) {
        throw py::error_already_set();
    }
}

bool is_path(py::handle value) {
    return py::isinstance<py::str>(value) ||
           py::isinstance(value, py::module_::import("os").attr("PathLike"));
}

std::unique_ptr<input::History> make_history(py::handle path, long long max_entries) {
    if (max_entries < 1) throw py::value_error("max_entries must be at least 1");
    const auto limit = static_cast<std::size_t>(max_entries);
    if (path.is_none()) return std::make_unique<input::History>(limit);
    if (!is_path(path)) {
        throw py::type_error("path must be a str or os.PathLike, not " +
                             std::string(py::str(py::type::handle_of(path).attr("__name__"))));
    }
    // The file system's bytes of the path, as open() would use them.
    const std::string bytes =
        py::bytes(py::module_::import("os").attr("fsencode")(path)).cast<std::string>();
    try {
        return std::make_unique<input::History>(bytes, limit);
    } catch (const std::system_error& error) {
        raise_os_error(error, bytes);
    }
}

}  // namespace

input::History* history_argument(py::handle value, std::unique_ptr<input::History>& owned) {
    if (value.is_none()) return nullptr;
    if (py::isinstance<input::History>(value)) return value.cast<input::History*>();
    if (!is_path(value)) {
        throw py::type_error(
            "history must be a History, a path (str or os.PathLike) or None, not " +
            std::string(py::str(py::type::handle_of(value).attr("__name__"))));
    }
    owned = make_history(value, static_cast<long long>(input::History::kDefaultMaxEntries));
    return owned.get();
}

void define_history_class(py::module_& m) {
    py::class_<input::History>(
        m, "History",
        "The history of submitted texts, which Up, Down and Ctrl+R recall.\n"
        "path: a str or os.PathLike keeps the entries in that file (created\n"
        "with mode 0600 if missing; several processes may share it); None\n"
        "keeps them in memory for the life of the object.\n"
        "max_entries: how many of the newest entries are kept (at least 1).\n"
        "A path that cannot hold a history raises OSError, and so does a file\n"
        "that is not empty and was not written as a history (it is never\n"
        "written to).")
        .def(py::init([](py::object path, long long max_entries) {
                 return make_history(path, max_entries);
             }),
             py::arg("path") = py::none(),
             py::arg("max_entries") = static_cast<long long>(input::History::kDefaultMaxEntries))
        .def(
            "entries",
            [](input::History& history) {
                return unlocked(history,
                                [](input::History& h) { return h.entries(kInterruptibleWait); });
            },
            "The entries, oldest first; a file is read afresh, so other processes'\n"
            "entries show.")
        .def(
            "append",
            [](input::History& history, const py::str& text) {
                const std::string bytes = text;  // UTF-8; a lone surrogate raises
                unlocked(history, [&bytes](input::History& h) {
                    return h.append(bytes, kInterruptibleWait);
                });
            },
            "Adds text as the newest entry, unless it is empty, only blanks, or\n"
            "equal to the newest entry.",
            py::arg("text"))
        .def(
            "clear",
            [](input::History& history) {
                unlocked(history, [](input::History& h) {
                    h.clear(kInterruptibleWait);
                    return true;
                });
            },
            "Removes every entry.");
}

}  // namespace vesk_binding
