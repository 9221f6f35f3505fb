/*
 * paths_win32.cpp --
 *
 *	File names as the Windows build's C++ side carries them: Tcl's own
 *	native name of the path (a full UTF-16 name, which keeps every
 *	character of the name the user gave), in UTF-8.
 */

#include "values.h"
#include "widepath.h"

std::string nativePath(Tcl_Obj *pathObj) {
    const void *native = Tcl_FSGetNativePath(pathObj);
    if (native != nullptr) return utf8Of(static_cast<const wchar_t *>(native));
    /* not a file of the system's: the name as given (no call finds it) */
    return Tcl_GetString(pathObj);
}
