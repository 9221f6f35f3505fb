/*
 * quorixbase.h --
 *
 *	The interface of the base image I/O library, package quorix::base.
 *	Clients reach the library only through its stub table, whose address
 *	the package provides as its client data.  This header is shared by
 *	the library itself and by the extensions that use it.
 */

#ifndef QUORIXBASE_H
#define QUORIXBASE_H

#include <limits.h>
#include <stdint.h>
#include <tcl.h>
#include <tk.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QUORIXBASE_VERSION "1.3"

/*
 * Lengths and counts are Tcl_Size: int in Tcl 8.6, ptrdiff_t in Tcl 9.
 * Tcl 8.6 releases before 8.6.14 do not define it.
 */
#ifndef TCL_SIZE_MAX
typedef int Tcl_Size;
#define TCL_SIZE_MAX INT_MAX
#endif

/* Values of a handle's mode word and of the special bytes. */
#define HANDLE_END_OF_DATA         260 /* put through PutByte: completes a string writer */
#define HANDLE_MODE_CHANNEL        261 /* reads and writes a Tcl channel */
#define HANDLE_MODE_BYTES          262 /* reads bytes of an object as they stand */
#define HANDLE_MODE_BASE64_READER  263 /* decodes base64 text of an object */
#define HANDLE_MODE_BASE64_WRITER  264 /* encodes into a Tcl_DString as base64 */

/*
 * A byte-stream handle: five words, owned by the caller.  For a channel the
 * caller fills it itself: the channel in the second word and
 * HANDLE_MODE_CHANNEL in the fourth; the other words do not matter then.
 * String handles are set up by the library (InitObjReader, InitStringWriter).
 */
typedef struct DataHandle {
    intptr_t state;  /* base64: pending bits */
    void *data;      /* channel, current read position, or Tcl_DString */
    intptr_t length; /* bytes or characters left to read; line column when writing */
    intptr_t mode;   /* one of HANDLE_MODE_* */
    intptr_t bits;   /* base64: number of pending bits */
} DataHandle;

typedef Tcl_Channel QuorixOpenOutputChannelProc(Tcl_Interp *interp,
        const char *fileName, int permissions);
typedef int QuorixInitObjReaderProc(Tcl_Obj *dataObj, int firstChar,
        DataHandle *handle);
typedef int QuorixInitHeaderlessReaderProc(Tcl_Obj *dataObj,
        Tcl_WideInt expectedBytes, DataHandle *handle);
typedef int QuorixInitStringWriterProc(Tcl_DString *dataPtr,
        DataHandle *handle);
typedef Tcl_Size QuorixReadBytesProc(DataHandle *handle, void *buffer,
        Tcl_Size count);
typedef int QuorixPutByteProc(int value, DataHandle *handle);
typedef Tcl_Size QuorixWriteBytesProc(DataHandle *handle, const void *buffer,
        Tcl_Size count);
typedef int QuorixPutPhotoBlockProc(Tcl_Interp *interp, Tk_PhotoHandle photo,
        Tk_PhotoImageBlock *blockPtr, int x, int y, int width, int height,
        int setFlag);
typedef void QuorixAdaptChanMatchArgsProc(void **a1, void **a2, void **a3,
        void **a4, void **a5, void **a6);
typedef void QuorixAdaptObjMatchArgsProc(void **a1, void **a2, void **a3,
        void **a4, void **a5);
typedef void QuorixAdaptStringWriteArgsProc(Tcl_DString *localString,
        void **a1, void **a2, void **a3, void **a4);
typedef int QuorixSplitFormatListProc(Tcl_Interp *interp, Tcl_Obj *format,
        Tcl_Size *countPtr, Tcl_Obj ***elementsPtr);

typedef int QuorixTellHandleProc(DataHandle *handle, Tcl_WideInt *positionPtr);
typedef int QuorixSeekHandleProc(DataHandle *handle, Tcl_WideInt position);
typedef Tcl_Size QuorixTakeBytesProc(DataHandle *handle,
        const unsigned char **bytesPtr, Tcl_Size count);

/*
 * A window of a file's bytes mapped into memory (slots 14 and 15): bytes
 * points at the byte asked for, length bytes of it are there.  The other
 * fields belong to the library.
 */
typedef struct QuorixWindow {
    const unsigned char *bytes;
    Tcl_WideInt length;
    void *mapped;       /* the mapping: page-aligned, mappedLength bytes */
    size_t mappedLength;
    Tcl_WideInt position; /* the file position of bytes */
    int descriptor;     /* the file's */
} QuorixWindow;

/* A window that holds nothing: what a failed or released mapping leaves. */
#define QUORIX_NO_WINDOW {NULL, 0, NULL, 0, 0, -1}

typedef int QuorixMapWindowProc(DataHandle *handle, Tcl_WideInt position,
        Tcl_WideInt count, QuorixWindow *window);
typedef void QuorixUnmapWindowProc(QuorixWindow *window);
typedef Tcl_WideInt QuorixWindowHeldProc(const QuorixWindow *window);

typedef void QuorixReservedProc(void);

#define QUORIXBASE_STUBS_MAGIC 0x51524231 /* "QRB1" */

/*
 * The stub table: two leading words, then one function pointer per slot,
 * slot 0 first.  Slots that no client calls are NULL.
 *
 * Slots 3 and 11 to 16 extend the table of the first 1.3 libraries, whose
 * slots there are NULL; a client tests them before it calls them:
 *    3 InitHeaderlessReader(dataObj, expectedBytes, handle): a reader of
 *      string data without a header, expectedBytes long when it holds the
 *      bytes as they stand; without it such data is set up with slot 1.
 *   11 TellHandle(handle, &position): 1 with the position of the next byte
 *      when the handle can be brought back there with slot 12 (a channel
 *      that can seek), else 0.
 *   12 SeekHandle(handle, position): TCL_OK when the next byte read is the
 *      one at the position that slot 11 gave, else TCL_ERROR.
 *   13 TakeBytes(handle, &bytes, count): for a handle over bytes as they
 *      stand, points at the next of them and takes up to count, as a read
 *      would; returns how many (fewer at the end).  The bytes stay where
 *      they are while the data object lives unchanged.  -1 for any other
 *      handle, which is then read with slot 4.
 *   14 MapWindow(handle, position, count, &window): for a handle over a
 *      regular file's channel whose bytes reads pass on unchanged (binary,
 *      nothing stacked), maps the count bytes from the file position
 *      (slot 11's terms) read-only into memory and returns 1; fewer where
 *      the file now ends.  The channel's own position does not move.  0
 *      for any other handle, or when no mapping can be had.  A byte of the
 *      window that the file loses while it is mapped (truncated by another
 *      process) raises SIGBUS when it is read: the caller guards its reads.
 *   15 UnmapWindow(&window): releases a window of slot 14.
 *   16 WindowHeld(&window): how many of the window's bytes, from its
 *      first, the file holds now (a file that shrank holds fewer); the
 *      bytes past them read as 0 or raise SIGBUS.  -1 when unknown.
 */
typedef struct QuorixStubs {
    intptr_t magic;
    void *hooks;
    QuorixOpenOutputChannelProc *openOutputChannel;       /* 0 */
    QuorixInitObjReaderProc *initObjReader;               /* 1 */
    QuorixInitStringWriterProc *initStringWriter;         /* 2 */
    QuorixInitHeaderlessReaderProc *initHeaderlessReader; /* 3 */
    QuorixReadBytesProc *readBytes;                       /* 4 */
    QuorixPutByteProc *putByte;                           /* 5 */
    QuorixWriteBytesProc *writeBytes;                     /* 6 */
    QuorixReservedProc *reserved7;                        /* 7 */
    QuorixReservedProc *reserved8;                        /* 8 */
    QuorixReservedProc *reserved9;                        /* 9 */
    QuorixPutPhotoBlockProc *putPhotoBlock;               /* 10 */
    QuorixTellHandleProc *tellHandle;                     /* 11 */
    QuorixSeekHandleProc *seekHandle;                     /* 12 */
    QuorixTakeBytesProc *takeBytes;                       /* 13 */
    QuorixMapWindowProc *mapWindow;                       /* 14 */
    QuorixUnmapWindowProc *unmapWindow;                   /* 15 */
    QuorixWindowHeldProc *windowHeld;                     /* 16 */
    QuorixReservedProc *reserved17[3];                    /* 17 - 19 */
    QuorixAdaptChanMatchArgsProc *adaptChanMatchArgs;     /* 20 */
    QuorixAdaptObjMatchArgsProc *adaptObjMatchArgs;       /* 21 */
    QuorixAdaptStringWriteArgsProc *adaptStringWriteArgs; /* 22 */
    QuorixReservedProc *reserved23[9];                    /* 23 - 31 */
    QuorixSplitFormatListProc *splitFormatList;           /* 32 */
} QuorixStubs;

#ifdef __cplusplus
}
#endif

#endif /* QUORIXBASE_H */
