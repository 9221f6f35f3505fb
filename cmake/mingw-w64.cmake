# CMake toolchain for 64-bit Windows with Debian's mingw-w64 (the POSIX
# thread model, which has std::thread).  Programs and DLLs link the C++
# runtime, libgcc and winpthreads in, so that each needs only Windows and
# what it names (Tcl and Tk).  QUORIX_WIN64_ROOT: the folder of the Windows
# libraries that scripts/win64-toolchain.sh makes (Tcl/Tk, libpng,
# libtiff, GoogleTest), searched before mingw-w64's own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(NOT QUORIX_WIN64_ROOT)
  set(QUORIX_WIN64_ROOT $ENV{QUORIX_WIN64_ROOT})
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUORIX_WIN64_ROOT)

set(CMAKE_FIND_ROOT_PATH ${QUORIX_WIN64_ROOT} /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static archives first: the import library of a DLL only where no archive is.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a .dll.a .lib)
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-static")
endforeach()
