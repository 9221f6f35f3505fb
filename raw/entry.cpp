/*
 * entry.cpp --
 *
 *	Package initialisation of quorix::raw: hooks up the Tcl, Tk and base
 *	library stub tables, registers the photo image format "raw" with Tk and
 *	provides the package.
 */

#include "base_api.h"
#include "callbacks.h"

#include "quorixexport.h"

QUORIX_EXPORT const QuorixStubs *quorixStubsPtr;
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
    /* "8.1-": 8.1 or any later version, Tcl/Tk 9 included. */
    if (Tcl_InitStubs(interp, "8.1-", 0) == nullptr) return TCL_ERROR;
    if (Tk_InitStubs(interp, "8.1-", 0) == nullptr) return TCL_ERROR;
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
