/*
 * photo_and_args.cpp --
 *
 *	Photo block output, the adaptation of Tk's callback argument lists and
 *	the splitting of format option lists.
 */

#include "base_internal.h"

namespace quorix::base {

/* Puts a block into the photo; flag 0 overlays, 1 replaces (alpha kept). */
int putPhotoBlock(Tcl_Interp *interp, Tk_PhotoHandle photo,
        Tk_PhotoImageBlock *blockPtr, int x, int y, int width, int height,
        int setFlag) {
    return Tk_PhotoPutBlock(interp, photo, blockPtr, x, y, width, height,
            setFlag ? TK_PHOTO_COMPOSITE_SET : TK_PHOTO_COMPOSITE_OVERLAY);
}

/*
 * Tk 8.6 passes the interpreter last to its match procedures:
 * (chan, fileName, format, widthPtr, heightPtr, interp).  Clients want it
 * first, so the slots are rotated by one.
 */
void adaptChanMatchArgs(void **a1, void **a2, void **a3, void **a4,
        void **a5, void **a6) {
    void *interp = *a6;
    *a6 = *a5;
    *a5 = *a4;
    *a4 = *a3;
    *a3 = *a2;
    *a2 = *a1;
    *a1 = interp;
}

/* Tk 8.6: (dataObj, format, widthPtr, heightPtr, interp). */
void adaptObjMatchArgs(void **a1, void **a2, void **a3, void **a4,
        void **a5) {
    void *interp = *a5;
    *a5 = *a4;
    *a4 = *a3;
    *a3 = *a2;
    *a2 = *a1;
    *a1 = interp;
}

/*
 * Tk 8.6's string writer is (interp, format, blockPtr) and returns the data
 * in the interpreter's result, so the caller's local string is initialised
 * and handed back as the string to write into.
 */
void adaptStringWriteArgs(Tcl_DString *localString, void **a1, void **a2,
        void **a3, void **a4) {
    (void)a1;
    void *format = *a2;
    void *block = *a3;
    Tcl_DStringInit(localString);
    *a2 = localString;
    *a3 = format;
    *a4 = block;
}

int splitFormatList(Tcl_Interp *interp, Tcl_Obj *format, Tcl_Size *countPtr,
        Tcl_Obj ***elementsPtr) {
    if (format == nullptr) {
        *countPtr = 0;
        *elementsPtr = nullptr;
        return TCL_OK;
    }
    return Tcl_ListObjGetElements(interp, format, countPtr, elementsPtr);
}

} // namespace quorix::base
