/*
 * base_internal.h --
 *
 *	Declarations shared by the files of the base image I/O library.  None
 *	of these functions is exported: clients reach them through the stub
 *	table only.
 */

#ifndef QUORIXBASE_INTERNAL_H
#define QUORIXBASE_INTERNAL_H

#include "quorixbase.h"

namespace quorix::base {

Tcl_Channel openOutputChannel(Tcl_Interp *interp, const char *fileName,
        int permissions);
int initObjReader(Tcl_Obj *dataObj, int firstChar, DataHandle *handle);
int initHeaderlessReader(Tcl_Obj *dataObj, Tcl_WideInt expectedBytes,
        DataHandle *handle);
int initStringWriter(Tcl_DString *dataPtr, DataHandle *handle);
Tcl_Size readBytes(DataHandle *handle, void *buffer, Tcl_Size count);
int putByte(int value, DataHandle *handle);
Tcl_Size writeBytes(DataHandle *handle, const void *buffer, Tcl_Size count);
int putPhotoBlock(Tcl_Interp *interp, Tk_PhotoHandle photo,
        Tk_PhotoImageBlock *blockPtr, int x, int y, int width, int height,
        int setFlag);
void adaptChanMatchArgs(void **a1, void **a2, void **a3, void **a4,
        void **a5, void **a6);
void adaptObjMatchArgs(void **a1, void **a2, void **a3, void **a4,
        void **a5);
void adaptStringWriteArgs(Tcl_DString *localString, void **a1, void **a2,
        void **a3, void **a4);
int tellHandle(DataHandle *handle, Tcl_WideInt *positionPtr);
int seekHandle(DataHandle *handle, Tcl_WideInt position);
Tcl_Size takeBytes(DataHandle *handle, const unsigned char **bytesPtr,
        Tcl_Size count);
int mapWindow(DataHandle *handle, Tcl_WideInt position, Tcl_WideInt count,
        QuorixWindow *window);
void unmapWindow(QuorixWindow *window);
Tcl_WideInt windowHeld(const QuorixWindow *window);
int splitFormatList(Tcl_Interp *interp, Tcl_Obj *format, Tcl_Size *countPtr,
        Tcl_Obj ***elementsPtr);

/*
 * Whether the channel's bytes can move past its buffer in the direction
 * (TCL_READABLE or TCL_WRITABLE): a file channel with nothing stacked on
 * it, blocking, that passes its bytes on unchanged.
 */
bool goesPastBuffer(Tcl_Channel chan, int direction);

/* The table of every operation above, as the package provides it. */
const QuorixStubs &stubTable();

} // namespace quorix::base

#endif
