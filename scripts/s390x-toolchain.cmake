# CMake toolchain for the s390x cross-build of scripts/cross-s390x.sh:
# Debian's cross compiler, with Tcl, Tk, X11 and GoogleTest for s390x
# unpacked into QUORIX_S390X_SYSROOT.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CMAKE_LIBRARY_ARCHITECTURE s390x-linux-gnu)
set(CMAKE_C_COMPILER s390x-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)

if(NOT QUORIX_S390X_SYSROOT)
  set(QUORIX_S390X_SYSROOT $ENV{QUORIX_S390X_SYSROOT})
endif()
if(NOT QUORIX_S390X_SYSROOT)
  message(FATAL_ERROR "QUORIX_S390X_SYSROOT: the folder of the unpacked s390x packages")
endif()
# try_compile projects see the same settings.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUORIX_S390X_SYSROOT)

# Headers and libraries of the target from the unpacked packages only, the C
# and C++ runtime from the cross compiler's own folder, programs of the host.
set(CMAKE_FIND_ROOT_PATH ${QUORIX_S390X_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
include_directories(SYSTEM ${QUORIX_S390X_SYSROOT}/usr/include)
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT
    "-L${QUORIX_S390X_SYSROOT}/usr/lib/s390x-linux-gnu -Wl,-rpath-link,${QUORIX_S390X_SYSROOT}/usr/lib/s390x-linux-gnu:${QUORIX_S390X_SYSROOT}/lib/s390x-linux-gnu")
endforeach()

