/*
 * base_init.cpp --
 *
 *	Package initialisation of quorix::base: provides the package with the
 *	address of its stub table as client data.
 */

#include "base_internal.h"

#include "quorixexport.h"

QUORIX_EXPORT int Quorixbase_Init(Tcl_Interp *interp) {
    /* "8.6-": 8.6 or any later version, Tcl/Tk 9 included. */
    if (Tcl_InitStubs(interp, "8.6-", 0) == nullptr) return TCL_ERROR;
    if (Tk_InitStubs(interp, "8.6-", 0) == nullptr) return TCL_ERROR;
    return Tcl_PkgProvideEx(interp, "quorix::base", QUORIXBASE_VERSION,
            const_cast<QuorixStubs *>(&quorix::base::stubTable()));
}

QUORIX_EXPORT int Quorixbase_SafeInit(Tcl_Interp *interp) {
    return Quorixbase_Init(interp);
}
