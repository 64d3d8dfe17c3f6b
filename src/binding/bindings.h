// Definitions of the functions of the two submodules.
#pragma once

#include <pybind11/pybind11.h>

namespace vesk_binding {

void define_clipboard_functions(pybind11::module_& clipboard);
void define_editor_functions(pybind11::module_& input);

}  // namespace vesk_binding
