// The extension module _vesk_prompt and its submodules `clipboard` and `input`.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>

#include "binding/bindings.h"
#include "input/input.h"

namespace py = pybind11;

namespace {

// def_submodule registers the submodule in sys.modules under its dotted name;
// it also gets the parent's __file__ so tools that locate modules by file
// still find it.
py::module_ make_submodule(py::module_& parent, const char* name, const char* doc) {
    py::module_ sub = parent.def_submodule(name, doc);
    if (py::hasattr(parent, "__file__")) sub.attr("__file__") = parent.attr("__file__");
    return sub;
}

}  // namespace

PYBIND11_MODULE(_vesk_prompt, m, py::multiple_interpreters::not_supported()) {
    m.doc() = "VESK Prompt - Input and Clipboard Python Bindings (Native Extension)";

    py::module_ clipboard = make_submodule(m, "clipboard", "Clipboard operations");
    vesk_binding::define_clipboard_functions(clipboard);

    py::module_ input = make_submodule(m, "input", "Multiline input operations");
    vesk_binding::define_history_class(input);
    vesk_binding::define_editor_functions(input);
    vesk_binding::define_async_functions(input);

    input.def(
        "get_timeout_sentinel", [] { return input::timeout_sentinel; },
        "Returns the sentinel string used to indicate an input timeout (\"VESK_TIMEOUT_ERROR\").");
    input.def(
        "get_editing_aborted_sentinel", [] { return input::editing_aborted_sentinel; },
        "Returns the sentinel string used to indicate editing was aborted with Ctrl+A "
        "(\"EDITING_ABORTED\").");
    // With a width, the key list re-flowed at its separators to fit.
    const auto help = [&input](const char* name, const std::string* text, const char* mode) {
        const std::string doc =
            std::string("Returns help text for ") + mode +
            " mode.\n"
            "width: None gives four lines of at most 80 columns; a number of columns (at least\n"
            "1) re-flows the key descriptions at their \" | \" separators into rows that fit it.";
        input.def(
            name, [text](std::optional<int> width) { return input::help_text(*text, width); },
            py::arg("width") = py::none(), doc.c_str());
    };
    help("get_help_multiline_input", &input::help_multiline_input, "multiline_input");
    help("get_help_multiline_edit", &input::help_multiline_edit, "multiline_edit");
    help("get_help_multiline_input_autoreturn", &input::help_multiline_input_autoreturn,
         "multiline_input_autoreturn");
}
