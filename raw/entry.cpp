/*
 * entry.cpp --
 *
 *	Package initialisation of quorix::raw: hooks up the Tcl, Tk and base
 *	library stub tables, registers the photo image format "raw" with Tk and
 *	provides the package.
 */

#include <dlfcn.h>

#include <string>

#include "base_api.h"
#include "callbacks.h"

#define QUORIX_EXPORT extern "C" __attribute__((visibility("default")))

extern "C" __attribute__((visibility("default"))) const QuorixStubs *quorixStubsPtr;
const QuorixStubs *quorixStubsPtr = nullptr;

namespace {

/* One record for the whole process; Tk links it into its list of formats. */
Tk_PhotoImageFormat format = {
    "raw",       /* name */
    ChnMatch,    /* fileMatchProc */
    ObjMatch,    /* stringMatchProc */
    ChnRead,     /* fileReadProc */
    ObjRead,     /* stringReadProc */
    ChnWrite,    /* fileWriteProc */
    StringWrite, /* stringWriteProc */
    nullptr,     /* nextPtr */
};

/*
 * The package directory holds one folder per package.  When the library is
 * loaded by its path rather than through the package mechanism, that
 * directory may be missing from auto_path; adding it lets the base library
 * beside this one be found.
 */
void addPackageRootToAutoPath(Tcl_Interp *interp) {
    Dl_info info;
    if (dladdr(reinterpret_cast<void *>(&addPackageRootToAutoPath), &info) == 0
            || info.dli_fname == nullptr) {
        return;
    }
    std::string path = info.dli_fname;
    for (int up = 0; up < 2; ++up) {
        std::string::size_type slash = path.rfind('/');
        if (slash == std::string::npos) return;
        path.erase(slash);
    }
    if (path.empty()) return;
    Tcl_Obj *script = Tcl_ObjPrintf(
            "if {[info exists ::auto_path] && [lsearch -exact $::auto_path {%s}] < 0}"
            " {lappend ::auto_path {%s}}", path.c_str(), path.c_str());
    Tcl_IncrRefCount(script);
    Tcl_Obj *saved = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(saved);
    (void)Tcl_EvalObjEx(interp, script, TCL_EVAL_GLOBAL);
    Tcl_SetObjResult(interp, saved);
    Tcl_DecrRefCount(saved);
    Tcl_DecrRefCount(script);
}

} // namespace

Tk_PhotoImageFormat *rawFormatRecord() {
    return &format;
}

QUORIX_EXPORT const char *Quorix_InitStubs(Tcl_Interp *interp,
        const char *version, int exact) {
    void *clientData = nullptr;
    const char *actual = Tcl_PkgRequireEx(interp, "quorix::base", version,
            exact, &clientData);
    if (actual == nullptr || clientData == nullptr) return nullptr;
    quorixStubsPtr = static_cast<const QuorixStubs *>(clientData);
    return actual;
}

QUORIX_EXPORT int Quorixraw_Init(Tcl_Interp *interp) {
    if (Tcl_InitStubs(interp, "8.1", 0) == nullptr) return TCL_ERROR;
    if (Tk_InitStubs(interp, "8.1", 0) == nullptr) return TCL_ERROR;
    addPackageRootToAutoPath(interp);
    if (Quorix_InitStubs(interp, "1.3", 0) == nullptr) return TCL_ERROR;
    Tk_CreatePhotoImageFormat(&format);
    if (Tcl_PkgProvide(interp, "quorix::raw", "1.3") != TCL_OK) {
        return TCL_ERROR;
    }
    return TCL_OK;
}

QUORIX_EXPORT int Quorixraw_SafeInit(Tcl_Interp *interp) {
    return Quorixraw_Init(interp);
}
