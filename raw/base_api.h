/*
 * base_api.h --
 *
 *	The extension's view of the base image I/O library: every call goes
 *	through the stub table that Quorix_InitStubs took over at load time.
 */

#ifndef QUORIXRAW_BASE_API_H
#define QUORIXRAW_BASE_API_H

#include "quorixbase.h"

extern "C" {
extern const QuorixStubs *quorixStubsPtr;
const char *Quorix_InitStubs(Tcl_Interp *interp, const char *version,
        int exact);
}

#define Quorix_OpenOutputChannel (quorixStubsPtr->openOutputChannel)
#define Quorix_InitObjReader (quorixStubsPtr->initObjReader)
#define Quorix_InitStringWriter (quorixStubsPtr->initStringWriter)
#define Quorix_ReadBytes (quorixStubsPtr->readBytes)
#define Quorix_PutByte (quorixStubsPtr->putByte)
#define Quorix_WriteBytes (quorixStubsPtr->writeBytes)
#define Quorix_PutPhotoBlock (quorixStubsPtr->putPhotoBlock)
#define Quorix_AdaptChanMatchArgs (quorixStubsPtr->adaptChanMatchArgs)
#define Quorix_AdaptObjMatchArgs (quorixStubsPtr->adaptObjMatchArgs)
#define Quorix_AdaptStringWriteArgs (quorixStubsPtr->adaptStringWriteArgs)
#define Quorix_SplitFormatList (quorixStubsPtr->splitFormatList)

/*
 * The table's extension slots (3 and 11 to 16), NULL in the first 1.3
 * libraries: without them a handle cannot come back to a place, bytes are
 * read, not taken where they lie (in strings or mapped files), and
 * headerless string data is set up as string data with a header is.
 */
inline bool Quorix_TellHandle(DataHandle *handle, Tcl_WideInt *positionPtr) {
    return quorixStubsPtr->tellHandle != nullptr
            && quorixStubsPtr->tellHandle(handle, positionPtr) == 1;
}

inline bool Quorix_SeekHandle(DataHandle *handle, Tcl_WideInt position) {
    return quorixStubsPtr->seekHandle != nullptr
            && quorixStubsPtr->seekHandle(handle, position) == TCL_OK;
}

/*
 * Headerless string data: over a table without the slot, the data is read
 * as string data with a header is, as it was before the slot existed.
 */
inline int Quorix_InitHeaderlessReader(Tcl_Obj *dataObj,
        Tcl_WideInt expectedBytes, DataHandle *handle) {
    return quorixStubsPtr->initHeaderlessReader != nullptr
            ? quorixStubsPtr->initHeaderlessReader(dataObj, expectedBytes, handle)
            : Quorix_InitObjReader(dataObj, 'M', handle);
}

/* Maps a window of a file under a channel handle (see the base header). */
inline bool Quorix_MapWindow(DataHandle *handle, Tcl_WideInt position,
        Tcl_WideInt count, QuorixWindow *window) {
    *window = QuorixWindow QUORIX_NO_WINDOW;
    return quorixStubsPtr->mapWindow != nullptr
            && quorixStubsPtr->unmapWindow != nullptr
            && quorixStubsPtr->windowHeld != nullptr
            && quorixStubsPtr->mapWindow(handle, position, count, window) == 1;
}

/*
 * The bytes of a mapped window that the file still holds (all of them
 * when that cannot be told).
 */
inline Tcl_WideInt Quorix_WindowHeld(const QuorixWindow *window) {
    Tcl_WideInt held = quorixStubsPtr->windowHeld(window);
    return held < 0 ? window->length : held;
}

/* A window of Quorix_MapWindow, released with the object. */
struct MappedWindow {
    QuorixWindow window = QUORIX_NO_WINDOW;
    MappedWindow() = default;
    MappedWindow(const MappedWindow &) = delete;
    MappedWindow &operator=(const MappedWindow &) = delete;
    ~MappedWindow() { release(); }
    void release() {
        if (window.mapped != nullptr) quorixStubsPtr->unmapWindow(&window);
        window = QuorixWindow QUORIX_NO_WINDOW;
    }
};

inline Tcl_Size Quorix_TakeBytes(DataHandle *handle,
        const unsigned char **bytesPtr, Tcl_Size count) {
    return quorixStubsPtr->takeBytes != nullptr
            ? quorixStubsPtr->takeBytes(handle, bytesPtr, count) : -1;
}

#endif
