/*
 * header.cpp --
 *
 *	The RAW header reader and the format's match callbacks.
 */

#include "header.h"

#include "base_api.h"
#include "callbacks.h"

bool readHeaderLine(Tcl_Interp *, DataHandle *, char *) {
    return false;
}

/* Not built yet: nothing is taken for RAW data. */
int CommonMatch(Tcl_Interp *, DataHandle *, Tcl_Obj *, int *, int *,
        RawHeader *) {
    return 0;
}

extern "C" int ChnMatch(Tcl_Channel, const char *, Tcl_Obj *, int *, int *,
        Tcl_Interp *) {
    return 0;
}

extern "C" int ObjMatch(Tcl_Obj *, Tcl_Obj *, int *, int *, Tcl_Interp *) {
    return 0;
}
