/*
 * paths_posix.cpp --
 *
 *	File names as the system takes them: bytes in the system's encoding.
 */

#include "values.h"

std::string nativePath(Tcl_Obj *pathObj) {
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    Tcl_UtfToExternalDString(nullptr, Tcl_GetString(pathObj), -1, &ds);
    std::string native(Tcl_DStringValue(&ds), static_cast<std::size_t>(Tcl_DStringLength(&ds)));
    Tcl_DStringFree(&ds);
    return native;
}
