/*
 * held.h --
 *
 *	Held images: the samples of a file or of data, kept in their own type
 *	and in the host's byte order, image after image of a stack, with only
 *	the rows that the data holds.  Each is reached through its own Tcl
 *	command and freed with it.
 */

#ifndef QUORIXTOOLS_HELD_H
#define QUORIXTOOLS_HELD_H

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tcl.h>

#include "convert.h"
#include "source.h"
#include "statistics.h"
#include "tooloptions.h"

struct FreeDeleter {
    bool owned = true; /* false for memory lent by the caller (borrow) */
    void operator()(void *p) const noexcept {
        if (owned) std::free(p);
    }
};

struct HeldImage {
    std::string name;
    DataLayout layout;
    ToolOptions opts;
    std::unique_ptr<std::uint8_t[], FreeDeleter> data;
    std::vector<std::uint64_t> imageOffset; /* byte offset in data */
    std::vector<std::uint64_t> rows;        /* stored rows present */
    ChannelRange noData = emptyRange();     /* range of an image without data */
    std::vector<std::optional<ChannelRange>> measured;

    /*
     * Stored row r of image i, or null when the data does not hold it.
     * Only images that begin within the data have entries.
     */
    const std::uint8_t *storedRow(std::uint64_t i, std::uint64_t r) const {
        if (i >= rows.size() || r >= rows[i]) return nullptr;
        return data.get() + imageOffset[i] + r * layout.rowBytes;
    }
    /* The stored row that shows as image row y. */
    std::uint64_t storedIndex(std::uint64_t y) const {
        return layout.scanOrder == SCAN_TOP_DOWN
                ? y : static_cast<std::uint64_t>(layout.height) - 1 - y;
    }
    const std::uint8_t *imageRow(std::uint64_t i, std::uint64_t y) const {
        return storedRow(i, storedIndex(y));
    }
    /* The format's measured range of image i (computed once). */
    const ChannelRange &measuredRange(std::uint64_t i);
};

/* A rectangle of an image, clipped to it. */
struct Rect {
    long long x = 0, y = 0, w = 0, h = 0;
};

/* Reads every sample into held; TCL_ERROR with a message. */
int loadHeld(Tcl_Interp *interp, Source &source, HeldImage *held);

/* The command of a held image: created by "open". */
int createHeldCommand(Tcl_Interp *interp, std::unique_ptr<HeldImage> held);

/*
 * The held image of the command named by obj, or null with an error when
 * obj names no held image.
 */
HeldImage *findHeld(Tcl_Interp *interp, Tcl_Obj *obj);

/* put: in mapping.cpp. */
int heldPut(Tcl_Interp *interp, HeldImage &held, int objc,
        Tcl_Obj *const objv[]);

/* export: in export.cpp. */
int heldExport(Tcl_Interp *interp, HeldImage &held, int objc,
        Tcl_Obj *const objv[]);

/* Parses {x y w h} and clips it to the image; TCL_ERROR with a message. */
int parseRegion(Tcl_Interp *interp, Tcl_Obj *obj, const DataLayout &l,
        Rect *r);

/* A pixel's x or y (axis) from 0 to limit - 1; TCL_ERROR with a message. */
int parseCoordinate(Tcl_Interp *interp, Tcl_Obj *obj, long long limit,
        const char *axis, long long *v);

/* Parses "-image N" for a held image. */
int parseImageIndex(Tcl_Interp *interp, Tcl_Obj *obj, const HeldImage &held,
        std::uint64_t *image);

/* An image of a held image: a frame of a stack or series. */
struct HeldFrame {
    const HeldImage *held;
    std::uint64_t image;
};

/*
 * Parses a list of {HANDLE IMAGE} into frames (of any sizes; none is no
 * error); TCL_ERROR with a message (VALUE frames, or the handle's or
 * image's own).
 */
int parseFrameList(Tcl_Interp *interp, Tcl_Obj *list, std::vector<HeldFrame> *frames);

/* The description of a layout as the dict that inspect and info give. */
Tcl_Obj *layoutDict(const std::string &name, const DataLayout &l);

#endif
