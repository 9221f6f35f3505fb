/*
 * resample.cpp --
 *
 *	The viewer's zoom by any factor: a photo put from a part of an image
 *	(shrunk by a whole factor, or not) is copied into another photo at
 *	the zoom's size, each pixel taking the nearest source pixel.
 *
 *	    ::quorix::tools::resample SRC DST ZOOM ORIGIN REGION SHRINK SIZE
 *
 *	ZOOM: display pixels per image pixel (above 0).  ORIGIN {X0 Y0}: the
 *	canvas position of DST's top-left pixel, in display pixels from the
 *	image's top-left corner.  REGION {x0 y0}: the image pixel of SRC's
 *	top-left pixel; SHRINK: the image pixels per SRC pixel along each
 *	axis.  SIZE {W H}: DST's size.  DST pixel (u, v) shows the image pixel
 *	under its centre, (floor((X0 + u + 0.5) / ZOOM), floor((Y0 + v + 0.5)
 *	/ ZOOM)): the SRC pixel of the block that holds it (the nearest SRC
 *	pixel at SRC's edges).  DST is set to SIZE and replaced; it may be SRC
 *	itself.
 */

#include <tk.h>

#include <climits>
#include <cmath>
#include <vector>

#include "commands.h"
#include "photo.h"
#include "values.h"
#include "zoomrule.h"

namespace {

/* The largest photo side the viewer asks for. */
constexpr long long kMaxSide = 1 << 16;

bool pair(Tcl_Obj *obj, double *a, double *b) {
    Tcl_Size n = 0;
    Tcl_Obj **e = nullptr;
    return Tcl_ListObjGetElements(nullptr, obj, &n, &e) == TCL_OK && n == 2
            && Tcl_GetDoubleFromObj(nullptr, e[0], a) == TCL_OK
            && Tcl_GetDoubleFromObj(nullptr, e[1], b) == TCL_OK
            && std::isfinite(*a) && std::isfinite(*b);
}

/* For each DST index along one axis, the SRC index it takes. */
std::vector<int> indexTable(long long size, double origin, double zoom, double first,
        double shrink, int limit) {
    std::vector<int> out(static_cast<std::size_t>(size));
    for (long long u = 0; u < size; u++) {
        auto image = static_cast<double>(
                displayedPixel(zoom, static_cast<long long>(std::floor(origin)) + u));
        double src = std::floor((image - first) / shrink);
        out[static_cast<std::size_t>(u)] = static_cast<int>(
                std::max(0.0, std::min(static_cast<double>(limit - 1), src)));
    }
    return out;
}

int resampleCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    if (objc != 8) {
        Tcl_WrongNumArgs(interp, 1, objv, "SRC DST ZOOM ORIGIN REGION SHRINK SIZE");
        return TCL_ERROR;
    }
    double zoom = 0, ox = 0, oy = 0, rx = 0, ry = 0, shrink = 0, dw = 0, dh = 0;
    if (Tcl_GetDoubleFromObj(nullptr, objv[3], &zoom) != TCL_OK || !(zoom > 0)
            || !std::isfinite(zoom) || !pair(objv[4], &ox, &oy) || !pair(objv[5], &rx, &ry)
            || Tcl_GetDoubleFromObj(nullptr, objv[6], &shrink) != TCL_OK || !(shrink >= 1)
            || !std::isfinite(shrink) || !pair(objv[7], &dw, &dh) || dw < 0 || dh < 0
            || dw > kMaxSide || dh > kMaxSide) {
        return toolError(interp, "resample: a zoom above 0, {X0 Y0}, {x0 y0}, a shrink of at"
                " least 1 and a size {W H} of at most 65536", "USAGE");
    }
    if (!tkReady(interp, "resample")) return TCL_ERROR;
    Tk_PhotoHandle src = findPhoto(interp, objv[1]);
    if (src == nullptr) return TCL_ERROR;
    Tk_PhotoHandle dst = findPhoto(interp, objv[2]);
    if (dst == nullptr) return TCL_ERROR;
    Tk_PhotoImageBlock in;
    Tk_PhotoGetImage(src, &in);
    /* The same photo as DST: its pixels go with the blank and the new size,
     * so they are read from a copy. */
    std::vector<unsigned char> source;
    if (src == dst && in.width > 0 && in.height > 0) {
        const unsigned char *first = in.pixelPtr;
        source.assign(first, first + static_cast<std::size_t>(in.pitch)
                * static_cast<std::size_t>(in.height));
        in.pixelPtr = source.data();
    }
    const long long w = static_cast<long long>(dw), h = static_cast<long long>(dh);
    Tk_PhotoBlank(dst);
    if (Tk_PhotoSetSize(interp, dst, static_cast<int>(w), static_cast<int>(h)) != TCL_OK) {
        return TCL_ERROR;
    }
    if (w == 0 || h == 0 || in.width <= 0 || in.height <= 0) return TCL_OK;
    std::vector<int> cols = indexTable(w, ox, zoom, rx, shrink, in.width);
    std::vector<int> rows = indexTable(h, oy, zoom, ry, shrink, in.height);
    std::vector<unsigned char> out(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    for (long long v = 0; v < h; v++) {
        const unsigned char *line = in.pixelPtr + static_cast<std::size_t>(rows[static_cast<std::size_t>(v)])
                * static_cast<std::size_t>(in.pitch);
        unsigned char *o = out.data() + static_cast<std::size_t>(v) * static_cast<std::size_t>(w) * 4;
        for (long long u = 0; u < w; u++) {
            const unsigned char *p = line + static_cast<std::size_t>(cols[static_cast<std::size_t>(u)])
                    * static_cast<std::size_t>(in.pixelSize);
            for (int c = 0; c < 4; c++) o[4 * u + c] = p[in.offset[c]];
        }
    }
    Tk_PhotoImageBlock block;
    block.pixelPtr = out.data();
    block.width = static_cast<int>(w);
    block.height = static_cast<int>(h);
    block.pitch = static_cast<int>(w) * 4;
    block.pixelSize = 4;
    block.offset[0] = 0;
    block.offset[1] = 1;
    block.offset[2] = 2;
    block.offset[3] = 3;
    return Tk_PhotoPutBlock(interp, dst, &block, 0, 0, block.width, block.height,
            TK_PHOTO_COMPOSITE_SET);
}

} // namespace

void createResampleCommands(Tcl_Interp *interp) {
    createToolCommand<resampleCmd>(interp, "::quorix::tools::resample");
}
