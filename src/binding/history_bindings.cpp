// input.History, and the `history` argument of the editor functions. File
// access runs without the GIL: another process may hold the file's lock.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cerrno>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "binding/bindings.h"
#include "input/history.h"

namespace py = pybind11;

namespace vesk_binding {
namespace {

// The errno and path of `error` as Python's OSError subclass for them
// (FileNotFoundError, PermissionError, IsADirectoryError, ...).
[[noreturn]] void raise_os_error(const std::system_error& error, const std::string& path) {
    errno = error.code().value();
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
    throw py::error_already_set();
}

// Runs `call` on `history` without the GIL; a file error becomes OSError.
template <typename Call>
auto unlocked(input::History& history, Call&& call) {
    try {
        const py::gil_scoped_release release;
        return call(history);
    } catch (const std::system_error& error) {
        raise_os_error(error, history.path().value_or(std::string()));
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
        "A path that cannot hold a history raises OSError.")
        .def(py::init([](py::object path, long long max_entries) {
                 return make_history(path, max_entries);
             }),
             py::arg("path") = py::none(),
             py::arg("max_entries") = static_cast<long long>(input::History::kDefaultMaxEntries))
        .def(
            "entries",
            [](input::History& history) {
                return unlocked(history, [](input::History& h) { return h.entries(); });
            },
            "The entries, oldest first; a file is read afresh, so other processes'\n"
            "entries show.")
        .def(
            "append",
            [](input::History& history, const py::str& text) {
                const std::string bytes = text;  // UTF-8; a lone surrogate raises
                unlocked(history, [&bytes](input::History& h) { return h.append(bytes); });
            },
            "Adds text as the newest entry, unless it is empty, only blanks, or\n"
            "equal to the newest entry.",
            py::arg("text"))
        .def(
            "clear",
            [](input::History& history) {
                unlocked(history, [](input::History& h) {
                    h.clear();
                    return true;
                });
            },
            "Removes every entry.");
}

}  // namespace vesk_binding
