/*
 * callbacks.h --
 *
 *	The six callbacks of the "raw" photo format record, with Tk 8.6's
 *	argument lists, and the record itself.
 */

#ifndef QUORIXRAW_CALLBACKS_H
#define QUORIXRAW_CALLBACKS_H

#include <tcl.h>
#include <tk.h>

#include "quorixbase.h"

extern "C" {
int ChnMatch(Tcl_Channel chan, const char *fileName, Tcl_Obj *format,
        int *widthPtr, int *heightPtr, Tcl_Interp *interp);
int ObjMatch(Tcl_Obj *dataObj, Tcl_Obj *format, int *widthPtr,
        int *heightPtr, Tcl_Interp *interp);
int ChnRead(Tcl_Interp *interp, Tcl_Channel chan, const char *fileName,
        Tcl_Obj *format, Tk_PhotoHandle imageHandle, int destX, int destY,
        int width, int height, int srcX, int srcY);
int ObjRead(Tcl_Interp *interp, Tcl_Obj *dataObj, Tcl_Obj *format,
        Tk_PhotoHandle imageHandle, int destX, int destY, int width,
        int height, int srcX, int srcY);
int ChnWrite(Tcl_Interp *interp, const char *fileName, Tcl_Obj *format,
        Tk_PhotoImageBlock *blockPtr);
int StringWrite(Tcl_Interp *interp, Tcl_Obj *format,
        Tk_PhotoImageBlock *blockPtr);
}

/* The format record registered with Tk (for tests that call it directly). */
Tk_PhotoImageFormat *rawFormatRecord();

/* Reads through a handle set up by a read callback. */
int CommonRead(Tcl_Interp *interp, DataHandle *handle, const char *fileName,
        Tcl_Obj *format, Tk_PhotoHandle imageHandle, int destX, int destY,
        int width, int height, int srcX, int srcY);

/*
 * For a format that describes headerless data, the number of sample bytes
 * it describes (-1 when the product cannot be formed); kWithHeader when the
 * data has a header or the options fail.  Leaves the result as it was.
 */
constexpr Tcl_WideInt kWithHeader = -2;
Tcl_WideInt headerlessBytes(Tcl_Interp *interp, Tcl_Obj *format);

/* Writes a photo block through a handle set up by a write callback. */
int CommonWrite(Tcl_Interp *interp, const char *fileName, Tcl_Obj *format,
        DataHandle *handle, Tk_PhotoImageBlock *blockPtr);

/* Sets up a handle in channel mode: the channel in the second word. */
inline void initChannelHandle(DataHandle *handle, Tcl_Channel chan) {
    handle->data = chan;
    handle->mode = HANDLE_MODE_CHANNEL;
}

#endif
