/*
 * arrays.cpp --
 *
 *	Samples in the caller's own memory, for callers that hold their data
 *	in arrays (the Python package): borrow makes a held image over that
 *	memory without copying it, so that put, stats, percentile and the
 *	other subcommands work on it as on a file; measure gives the range
 *	that put measures; copyout copies a held image's samples into the
 *	caller's memory; writesamples writes a held image as a RAW file that
 *	keeps its values.
 *
 *	Addresses are plain integers: these commands trust their caller as
 *	a C caller is trusted.  The memory must stay valid and unchanged
 *	until the borrowed image is closed.
 */

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "base_api.h"
#include "commands.h"
#include "header.h"
#include "held.h"
#include "records.h"
#include "tooloptions.h"
#include "values.h"

namespace {

/* Bytes written per request by writesamples. */
constexpr std::size_t kWriteChunk = 4u << 20;

std::string quoted(const std::string &s) { return "\"" + s + "\""; }

} // namespace

int parseMemory(Tcl_Interp *interp, Tcl_Obj *addressObj, Tcl_Obj *bytesObj,
        std::uint8_t **address, std::uint64_t *bytes) {
    Tcl_WideInt a = 0, n = 0;
    if (Tcl_GetWideIntFromObj(nullptr, addressObj, &a) != TCL_OK || a == 0) {
        return toolError(interp, std::string("invalid address \"")
                + Tcl_GetString(addressObj) + "\": should be a non-zero integer",
                "VALUE", "address");
    }
    if (Tcl_GetWideIntFromObj(nullptr, bytesObj, &n) != TCL_OK || n < 0) {
        return toolError(interp, std::string("invalid byte count \"")
                + Tcl_GetString(bytesObj) + "\": should be a non-negative integer",
                "VALUE", "bytes");
    }
    *address = reinterpret_cast<std::uint8_t *>(static_cast<std::uintptr_t>(a));
    *bytes = static_cast<std::uint64_t>(n);
    return TCL_OK;
}

namespace {

int sizeMismatch(Tcl_Interp *interp, std::uint64_t given, std::uint64_t wanted) {
    return toolError(interp, "the memory holds " + std::to_string(given)
            + " bytes where the layout needs " + std::to_string(wanted), "SIZE");
}

/*
 * The layout of borrowed samples from the options: headerless, in the
 * host's byte order, nothing before or between the images.
 */
int borrowedLayout(Tcl_Interp *interp, const ToolOptions &opts, DataLayout *l) {
    const FormatOptions &f = opts.format;
    if (f.useHeader) {
        return toolError(interp, "borrowed samples have no header: give -useheader 0"
                " and their layout", "OPTION", "-useheader");
    }
    if (f.byteOrder != hostByteOrder()) {
        return toolError(interp, std::string("borrowed samples are in the host's byte order, ")
                + byteOrderName(hostByteOrder()), "OPTION", "-byteorder");
    }
    if (opts.offset != 0 || opts.gap != 0) {
        return toolError(interp, "borrowed samples lie back to back: no -offset or -gap",
                "OPTION", opts.offset != 0 ? "-offset" : "-gap");
    }
    Tcl_ResetResult(interp);
    if (CheckHeaderlessOpts(interp, f) != TCL_OK) {
        return oneLineError(interp, "cannot borrow the samples: ");
    }
    l->width = f.width;
    l->height = f.height;
    l->nchan = f.nchan;
    l->byteOrder = f.byteOrder;
    l->scanOrder = f.scanOrder;
    l->type = opts.type;
    l->header = false;
    l->images = opts.images;
    if (settleLayout(interp, "array", l) != TCL_OK) return TCL_ERROR;
    l->foundBytes = l->expectedBytes;
    return TCL_OK;
}

/* borrow ADDRESS NBYTES OPTIONS -> a held image over the memory. */
int borrowCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    if (objc < 3) {
        Tcl_WrongNumArgs(interp, 1, objv, "ADDRESS NBYTES ?OPTIONS?");
        return TCL_ERROR;
    }
    std::uint8_t *address = nullptr;
    std::uint64_t bytes = 0;
    ToolOptions opts;
    if (parseMemory(interp, objv[1], objv[2], &address, &bytes) != TCL_OK) return TCL_ERROR;
    int rc = objc == 4 ? parseToolOptionList(interp, objv[3], &opts)
                       : parseToolOptions(interp, objc - 3, objv + 3, &opts);
    if (rc != TCL_OK) return TCL_ERROR;
    auto held = std::make_unique<HeldImage>();
    if (borrowedLayout(interp, opts, &held->layout) != TCL_OK) return TCL_ERROR;
    const DataLayout &l = held->layout;
    if (bytes != l.expectedBytes) return sizeMismatch(interp, bytes, l.expectedBytes);
    held->name = "array";
    held->opts = opts;
    auto images = static_cast<std::size_t>(l.images);
    held->rows.assign(images, static_cast<std::uint64_t>(l.height));
    held->imageOffset.resize(images);
    for (std::size_t i = 0; i < images; i++) held->imageOffset[i] = i * l.imageBytes;
    held->measured.assign(images, std::nullopt);
    held->data = std::unique_ptr<std::uint8_t[], FreeDeleter>(address, FreeDeleter{false});
    return createHeldCommand(interp, std::move(held));
}

/* "-image N" after the fixed words, for measure. */
int imageOption(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int first,
        const HeldImage &held, std::uint64_t *image) {
    *image = 0;
    if (objc == first) return TCL_OK;
    if (objc != first + 2 || std::strcmp(Tcl_GetString(objv[first]), "-image") != 0) {
        return toolError(interp, std::string("wrong # args: should be \"")
                + Tcl_GetString(objv[0]) + " HANDLE ?-image N?\"", "USAGE");
    }
    return parseImageIndex(interp, objv[first + 1], held, image);
}

/*
 * measure HANDLE ?-image N? -> {lo hi} per channel: the range that put
 * maps when it measures, NaN for a channel that gave no value to measure.
 */
int measureCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "HANDLE ?-image N?");
        return TCL_ERROR;
    }
    HeldImage *held = findHeld(interp, objv[1]);
    std::uint64_t image = 0;
    if (held == nullptr || imageOption(interp, objc, objv, 2, *held, &image) != TCL_OK) {
        return TCL_ERROR;
    }
    const ChannelRange &r = held->measuredRange(image);
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    for (int c = 0; c < held->layout.nchan; c++) {
        bool none = !(r.min[c] <= r.max[c]);
        double nan = std::numeric_limits<double>::quiet_NaN();
        Tcl_Obj *pair[2] = {none ? Tcl_NewDoubleObj(nan) : floatObj(r.min[c]),
                none ? Tcl_NewDoubleObj(nan) : floatObj(r.max[c])};
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewListObj(2, pair));
    }
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
}

/* The rows of every image that the data lacks, as an error; else TCL_OK. */
int checkWhole(Tcl_Interp *interp, const HeldImage &held, const char *what) {
    const DataLayout &l = held.layout;
    std::uint64_t have = 0;
    for (std::uint64_t r : held.rows) have += r;
    std::uint64_t want = l.images * static_cast<std::uint64_t>(l.height);
    if (have == want) return TCL_OK;
    return toolError(interp, std::string("cannot ") + what + " " + quoted(held.name)
            + ": the data holds " + std::to_string(have) + " of its "
            + std::to_string(want) + " rows", "READ", "SHORT");
}

/*
 * copyout HANDLE ADDRESS NBYTES -> every image's samples, rows top-down as
 * displayed, in the host's byte order, back to back at ADDRESS.
 */
int copyoutCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    if (objc != 4) {
        Tcl_WrongNumArgs(interp, 1, objv, "HANDLE ADDRESS NBYTES");
        return TCL_ERROR;
    }
    HeldImage *held = findHeld(interp, objv[1]);
    std::uint8_t *out = nullptr;
    std::uint64_t bytes = 0;
    if (held == nullptr || parseMemory(interp, objv[2], objv[3], &out, &bytes) != TCL_OK
            || checkWhole(interp, *held, "copy") != TCL_OK) {
        return TCL_ERROR;
    }
    const DataLayout &l = held->layout;
    std::uint64_t wanted = l.images * l.imageBytes;
    if (bytes != wanted) return sizeMismatch(interp, bytes, wanted);
    for (std::uint64_t i = 0; i < l.images; i++) {
        for (std::uint64_t y = 0; y < static_cast<std::uint64_t>(l.height); y++) {
            std::memcpy(out, held->imageRow(i, y), l.rowBytes);
            out += l.rowBytes;
        }
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

int writeError(Tcl_Interp *interp, const std::string &path, int err) {
    Tcl_SetErrno(err);
    return toolError(interp, "cannot write " + quoted(path) + ": " + Tcl_ErrnoMsg(err),
            "WRITE", Tcl_ErrnoId());
}

/*
 * writesamples HANDLE PATH -> a RAW file with a header and the samples of
 * the held image as they are (8-bit, 16-bit or float, 1 or 3 channels,
 * host byte order, rows top-down).  A failure is an error naming PATH;
 * what was written stays (write to a temporary name and rename).
 */
int writeSamplesCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    if (objc != 3) {
        Tcl_WrongNumArgs(interp, 1, objv, "HANDLE PATH");
        return TCL_ERROR;
    }
    HeldImage *held = findHeld(interp, objv[1]);
    if (held == nullptr) return TCL_ERROR;
    const DataLayout &l = held->layout;
    std::string path = Tcl_GetString(objv[2]);
    int pixelType = formatPixelType(l.type);
    if (pixelType < 0) {
        return toolError(interp, "cannot write " + quoted(path) + ": a RAW file holds"
                " uint8, uint16 or float32 samples, not " + sampleTypeName(l.type),
                "WRITE", "TYPE");
    }
    if (l.nchan != 1 && l.nchan != 3) {
        return toolError(interp, "cannot write " + quoted(path) + ": a RAW file holds"
                " 1 or 3 channels, not " + std::to_string(l.nchan), "WRITE", "CHANNELS");
    }
    if (l.images != 1) {
        return toolError(interp, "cannot write " + quoted(path) + ": a RAW file holds"
                " one image, not " + std::to_string(l.images), "WRITE", "IMAGES");
    }
    if (checkWhole(interp, *held, "write") != TCL_OK) return TCL_ERROR;
    Tcl_Channel chan = Quorix_OpenOutputChannel(interp, path.c_str(), 0666);
    if (chan == nullptr) return writeError(interp, path, Tcl_GetErrno());
    DataHandle handle{};
    handle.data = chan;
    handle.mode = HANDLE_MODE_CHANNEL;
    std::string header = rawHeaderFor(l, pixelType);
    bool ok = writeFully(&handle, header.data(), header.size());
    /* Rows that lie back to back in display order go out in large pieces. */
    const bool topDown = l.scanOrder == SCAN_TOP_DOWN;
    const std::size_t band = topDown
            ? std::max<std::size_t>(1, kWriteChunk / std::max<std::size_t>(1, l.rowBytes)) : 1;
    for (std::uint64_t y = 0; ok && y < static_cast<std::uint64_t>(l.height); y += band) {
        std::uint64_t rows = std::min<std::uint64_t>(band, l.height - y);
        ok = writeFully(&handle, held->imageRow(0, y),
                static_cast<std::size_t>(rows) * l.rowBytes);
    }
    int err = ok ? 0 : Tcl_GetErrno();
    if (Tcl_Close(nullptr, chan) != TCL_OK && ok) {
        ok = false;
        err = Tcl_GetErrno();
    }
    if (!ok) return writeError(interp, path, err);
    Tcl_ResetResult(interp);
    return TCL_OK;
}

} // namespace

void createArrayCommands(Tcl_Interp *interp) {
    createToolCommand<borrowCmd>(interp, "::quorix::tools::borrow");
    createToolCommand<measureCmd>(interp, "::quorix::tools::measure");
    createToolCommand<copyoutCmd>(interp, "::quorix::tools::copyout");
    createToolCommand<writeSamplesCmd>(interp, "::quorix::tools::writesamples");
}
