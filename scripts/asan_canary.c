/*
 * asan_canary.c --
 *
 *	A tiny Tcl extension that commits, on request, the two faults the
 *	sanitizer run must catch: an overrun of a small Tcl_Alloc buffer and a
 *	leaked Tcl_Alloc buffer.  scripts/asan.sh loads it, through the stub
 *	table like the real extension, before the test suite runs, to prove
 *	that the sanitizer set-up (runtime, allocator shim, suppressions)
 *	reports such faults instead of hiding them.
 */

#include <string.h>

#include <tcl.h>

static volatile char sink;

static int CanaryCmd(ClientData cd, Tcl_Interp *interp, int objc,
        Tcl_Obj *const objv[]) {
    (void)cd;
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "overrun|leak|none");
        return TCL_ERROR;
    }
    const char *what = Tcl_GetString(objv[1]);
    if (strcmp(what, "overrun") == 0) {
        char *p = Tcl_Alloc(16);
        memset(p, 0, 16);
        sink = p[16 + (objc - 2)];
        Tcl_Free(p);
    } else if (strcmp(what, "leak") == 0) {
        char *p = Tcl_Alloc(64);
        memset(p, 1, 64);
        p = NULL;
    }
    return TCL_OK;
}

__attribute__((visibility("default"))) int Asancanary_Init(Tcl_Interp *interp) {
    if (Tcl_InitStubs(interp, "8.6", 0) == NULL) return TCL_ERROR;
    Tcl_CreateObjCommand(interp, "canary", CanaryCmd, NULL, NULL);
    return TCL_OK;
}
