# Run by `cmake --install`: copies the package folders into the folder
# where the build's Tcl looks for packages under the install prefix, and
# installs the tools with that folder written into them.
#
# Set by the caller: QUORIX_PKG_DIR (the build's package directory),
# QUORIX_PACKAGES (folders in it), QUORIX_TOOLS (scripts for bin/),
# QUORIX_TCL_PKG_PATH (the Tcl's tcl_pkgPath), QUORIX_TCL_PKG_DIR (the
# cache override: absolute, or relative to the prefix; empty for none),
# QUORIX_STAGE_DIR (a folder of the build for the tools' installed text).

set(prefix "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "/+$" "" prefix "${prefix}")   # "/" becomes ""

# The place: the override, else the first folder of tcl_pkgPath under
# PREFIX/lib (compiled libraries do not belong under share/), else
# PREFIX/lib, where a Tcl installed under the same prefix looks.
if(QUORIX_TCL_PKG_DIR)
  if(IS_ABSOLUTE "${QUORIX_TCL_PKG_DIR}")
    set(place "${QUORIX_TCL_PKG_DIR}")
  else()
    set(place "${prefix}/${QUORIX_TCL_PKG_DIR}")
  endif()
else()
  set(place "")
  foreach(dir IN LISTS QUORIX_TCL_PKG_PATH)
    string(REGEX REPLACE "(.)/+$" "\\1" dir "${dir}")
    string(FIND "${dir}/" "${prefix}/lib/" at)
    if(at EQUAL 0)
      set(place "${dir}")
      break()
    endif()
  endforeach()
  if(NOT place)
    set(place "${prefix}/lib")
  endif()
endif()
message(STATUS "Tcl packages go to ${place}")

foreach(pkg IN LISTS QUORIX_PACKAGES)
  # Files and folders (the viewer's modules), folders copied whole.
  file(GLOB files LIST_DIRECTORIES true "${QUORIX_PKG_DIR}/${pkg}/*")
  file(INSTALL ${files} DESTINATION "${place}/${pkg}"
    USE_SOURCE_PERMISSIONS)
endforeach()

# Each tool finds the packages from the folder above its bin/: written in
# as a path relative to the prefix where the place lies under it.
string(FIND "${place}/" "${prefix}/" at)
if(at EQUAL 0)
  file(RELATIVE_PATH libdir "${prefix}/" "${place}")
else()
  set(libdir "${place}")
endif()
foreach(tool IN LISTS QUORIX_TOOLS)
  get_filename_component(name "${tool}" NAME)
  file(READ "${tool}" text)
  string(REPLACE "variable libDir lib\n" "variable libDir {${libdir}}\n" text "${text}")
  # One staged copy per destination: installs may run side by side.
  string(MD5 dest "$ENV{DESTDIR}${prefix}")
  set(staged "${QUORIX_STAGE_DIR}/${dest}/${name}")
  file(WRITE "${staged}" "${text}")
  file(INSTALL "${staged}" DESTINATION "${prefix}/bin"
    RENAME "${name}"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
