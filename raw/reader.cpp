/*
 * reader.cpp --
 *
 *	The reader: sample loading, statistics, value mapping and photo output.
 */

#include "base_api.h"
#include "callbacks.h"

int CommonRead(Tcl_Interp *interp, DataHandle *, const char *, Tcl_Obj *,
        Tk_PhotoHandle, int, int, int, int, int, int) {
    Tcl_AppendResult(interp, "reading raw images is not available yet",
            (char *)nullptr);
    return TCL_ERROR;
}

extern "C" int ChnRead(Tcl_Interp *interp, Tcl_Channel chan,
        const char *fileName, Tcl_Obj *format, Tk_PhotoHandle imageHandle,
        int destX, int destY, int width, int height, int srcX, int srcY) {
    DataHandle handle;
    initChannelHandle(&handle, chan);
    return CommonRead(interp, &handle, fileName, format, imageHandle, destX,
            destY, width, height, srcX, srcY);
}

extern "C" int ObjRead(Tcl_Interp *interp, Tcl_Obj *dataObj, Tcl_Obj *format,
        Tk_PhotoHandle imageHandle, int destX, int destY, int width,
        int height, int srcX, int srcY) {
    DataHandle handle;
    (void)Quorix_InitObjReader(dataObj, 'M', &handle);
    return CommonRead(interp, &handle, "InlineData", format, imageHandle,
            destX, destY, width, height, srcX, srcY);
}
