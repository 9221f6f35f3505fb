# The Windows build's Tcl/Tk 8.6: headers, stub and import libraries from
# QUORIX_WIN64_ROOT (made by scripts/win64-toolchain.sh).  Its programs run
# under Wine on the build machine: TCLSH is a launcher that runs
# tclsh86.exe there (cmake/wine-run.sh), and the tests' programs run
# through it as well.
if(NOT QUORIX_WIN64_ROOT)
  message(FATAL_ERROR "QUORIX_WIN64_ROOT: the folder of the Windows Tcl/Tk (scripts/win64-toolchain.sh)")
endif()
set(QUORIX_TCL_VERSION 8.6)
find_path(TCL_INCLUDE_DIR tcl.h PATHS ${QUORIX_WIN64_ROOT}/include NO_DEFAULT_PATH REQUIRED)
find_path(TK_INCLUDE_DIR tk.h PATHS ${QUORIX_WIN64_ROOT}/include NO_DEFAULT_PATH REQUIRED)
find_library(TCL_STUB_LIBRARY NAMES tclstub86 REQUIRED)
find_library(TK_STUB_LIBRARY NAMES tkstub86 REQUIRED)
find_library(TCL_LIBRARY NAMES libtcl86.dll.a REQUIRED)
find_library(TK_LIBRARY NAMES libtk86.dll.a REQUIRED)
set(TCLSH_NAME tclsh86.exe)
# C99's printf (mingw-w64's own), not the old C runtime's: the same digits
# as on Linux (1e+20, not 1e+020).
add_compile_definitions(__USE_MINGW_ANSI_STDIO=1)
set(QUORIX_LIB_PREFIX "")

# Runs a Windows program of the build under Wine, with the Windows Tcl/Tk's
# DLLs on its path.
set(QUORIX_WINE_RUN ${CMAKE_BINARY_DIR}/wine-run)
file(READ ${CMAKE_SOURCE_DIR}/cmake/wine-run.sh QUORIX_WINE_RUN_TEXT)
string(REPLACE "@WIN64_ROOT@" "${QUORIX_WIN64_ROOT}" QUORIX_WINE_RUN_TEXT "${QUORIX_WINE_RUN_TEXT}")
file(CONFIGURE OUTPUT ${QUORIX_WINE_RUN} CONTENT "${QUORIX_WINE_RUN_TEXT}" @ONLY)
file(CHMOD ${QUORIX_WINE_RUN} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
  GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QUORIX_WINE_RUN})
set(TCLSH ${QUORIX_WINE_RUN} ${QUORIX_WIN64_ROOT}/bin/tclsh86.exe)
# zlib built in (mingw-w64's archive), not its DLL.
find_library(ZLIB_LIBRARY NAMES libz.a REQUIRED)
