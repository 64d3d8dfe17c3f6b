# Toolchain file for portable Linux wheels: the compiler of the machine that
# builds, with the C library and the C++ standard library of an older Debian
# root (VESK_SYSROOT, Debian 11: glibc 2.31, libstdc++ of GCC 10). The module
# then links against symbol versions that any glibc 2.31 system has, and its
# C++ runtime stays the system's shared libstdc++.so.6.
#
# VESK_EXTRA_INCLUDE (optional) names a directory searched before the
# sysroot's headers, for headers of the building system that the sysroot
# lacks (the Python and pybind11 headers of a Debian interpreter).
set(VESK_SYSROOT "$ENV{VESK_SYSROOT}")
if(NOT VESK_SYSROOT OR NOT EXISTS "${VESK_SYSROOT}/usr/include/c++/10")
  message(FATAL_ERROR "VESK_SYSROOT must name a Debian 11 root with libc6-dev and libstdc++-10-dev")
endif()

set(CMAKE_SYSROOT "${VESK_SYSROOT}")
# Programs and the interpreter's own files are found on the building system.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

set(_vesk_cxx "${VESK_SYSROOT}/usr/include/c++/10")
set(CMAKE_CXX_FLAGS_INIT
    "-nostdinc++ -isystem ${_vesk_cxx} -isystem ${VESK_SYSROOT}/usr/include/x86_64-linux-gnu/c++/10 -isystem ${_vesk_cxx}/backward")
if(DEFINED ENV{VESK_EXTRA_INCLUDE})
  string(APPEND CMAKE_CXX_FLAGS_INIT " -isystem $ENV{VESK_EXTRA_INCLUDE}")
endif()

# The compiler driver puts the building system's library directories first;
# the sysroot's come before them here, so libc, libpthread and libstdc++ are
# Debian 11's. Symbols of static libraries stay inside the module.
set(_vesk_lib "${VESK_SYSROOT}/usr/lib/x86_64-linux-gnu")
set(CMAKE_MODULE_LINKER_FLAGS_INIT
    "-L${VESK_SYSROOT}/usr/lib/gcc/x86_64-linux-gnu/10 -L${_vesk_lib} -L${VESK_SYSROOT}/lib/x86_64-linux-gnu -pthread -Wl,--exclude-libs,ALL")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${CMAKE_MODULE_LINKER_FLAGS_INIT}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${CMAKE_MODULE_LINKER_FLAGS_INIT}")
