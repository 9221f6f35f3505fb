/*
 * writer.cpp --
 *
 *	The writer: a photo block as a RAW header and 8-bit rows.
 */

#include "base_api.h"
#include "callbacks.h"

int CommonWrite(Tcl_Interp *interp, const char *, Tcl_Obj *, DataHandle *,
        Tk_PhotoImageBlock *) {
    Tcl_AppendResult(interp, "writing raw images is not available yet",
            (char *)nullptr);
    return TCL_ERROR;
}

extern "C" int ChnWrite(Tcl_Interp *interp, const char *fileName,
        Tcl_Obj *format, Tk_PhotoImageBlock *blockPtr) {
    return CommonWrite(interp, fileName, format, nullptr, blockPtr);
}

extern "C" int StringWrite(Tcl_Interp *interp, Tcl_Obj *format,
        Tk_PhotoImageBlock *blockPtr) {
    return CommonWrite(interp, "InlineData", format, nullptr, blockPtr);
}
