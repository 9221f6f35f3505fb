/*
 * tsan_canary.c --
 *
 *	A tiny Tcl extension whose one command makes two threads write one
 *	variable with nothing to order the writes: a data race that the
 *	thread run must report.  scripts/tsan.sh loads it, through the stub
 *	table like the real libraries, before the threaded test, to prove
 *	that its set-up (runtime preloaded into an uninstrumented tclsh)
 *	reports such races instead of missing them.
 */

#include <pthread.h>

#include <tcl.h>

static int shared;

static void *Writer(void *arg) {
    shared += *(int *)arg;
    return NULL;
}

static int CanaryCmd(ClientData cd, Tcl_Interp *interp, int objc,
        Tcl_Obj *const objv[]) {
    (void)cd;
    (void)objv;
    if (objc != 1) {
        Tcl_WrongNumArgs(interp, 1, objv, "");
        return TCL_ERROR;
    }
    int one = 1, two = 2;
    pthread_t a, b;
    pthread_create(&a, NULL, Writer, &one);
    pthread_create(&b, NULL, Writer, &two);
    pthread_join(a, NULL);
    pthread_join(b, NULL);
    Tcl_SetObjResult(interp, Tcl_NewIntObj(shared));
    return TCL_OK;
}

__attribute__((visibility("default"))) int Tsancanary_Init(Tcl_Interp *interp) {
    if (Tcl_InitStubs(interp, "8.6", 0) == NULL) return TCL_ERROR;
    Tcl_CreateObjCommand(interp, "canary", CanaryCmd, NULL, NULL);
    return TCL_OK;
}
