/*
 * nanpaint.cpp --
 *
 *	NaN made visible: after a put, the pixels that stand for no number are
 *	painted in a colour of their own, so that they do not look like data
 *	at the bottom of the range.
 *
 *	    ::quorix::tools::paintnan HANDLE PHOTO -colour {R G B} ?-image N?
 *	            ?-region {x y w h}? ?-shrink K? ?-shrinkmode mean|sample?
 *	            ?-to {X Y}?
 *
 *	The options place the pixels as put places them: a pixel is painted
 *	when a sample of it is NaN (with -shrink: when a channel of its block
 *	holds no number at all, in mean mode, or its top-left sample is NaN,
 *	in sample mode).  Rows that the data lacks are not painted.  Returns
 *	the number of pixels painted.  Samples of integer types are never NaN.
 */

#include <cmath>
#include <vector>

#include "base_api.h"
#include "commands.h"
#include "display.h"
#include "held.h"
#include "optionwords.h"
#include "photo.h"
#include "values.h"

namespace {

struct PaintRequest {
    Tk_PhotoHandle photo = nullptr;
    /* -image, -region, -shrink and -shrinkmode, as put reads them. */
    MappingRequest map;
    long long toX = 0, toY = 0;
    unsigned char colour[3] = {0, 0, 0};
    bool haveColour = false;
};

int optionError(Tcl_Interp *interp, const char *option, Tcl_Obj *v, const char *should) {
    return toolError(interp, std::string("invalid ") + option + " \"" + Tcl_GetString(v)
            + "\": should be " + should, "OPTION", option);
}

/* n non-negative integers from a list, each at most max. */
bool integers(Tcl_Obj *v, int n, long long max, long long *out) {
    Tcl_Size count = 0;
    Tcl_Obj **e = nullptr;
    if (Tcl_ListObjGetElements(nullptr, v, &count, &e) != TCL_OK || count != n) return false;
    for (int i = 0; i < n; i++) {
        Tcl_WideInt w = 0;
        if (Tcl_GetWideIntFromObj(nullptr, e[i], &w) != TCL_OK || w < 0 || w > max) return false;
        out[i] = w;
    }
    return true;
}

int parsePaint(Tcl_Interp *interp, HeldImage &held, int objc, Tcl_Obj *const objv[],
        PaintRequest *req) {
    static const char *const names[] = {"-colour", "-image", "-region", "-shrink",
        "-shrinkmode", "-to", nullptr};
    enum { COLOUR, IMAGE, REGION, SHRINK, SHRINKMODE, TO };
    static const int asMapping[] = {-1, kOptImage, kOptRegion, kOptShrink, kOptShrinkMode};
    initMapping(held, &req->map);
    for (int i = 3; i < objc; i += 2) {
        int index = 0;
        if (optionAt(interp, objc, objv, i, names, TCL_EXACT, &index) != TCL_OK) {
            return TCL_ERROR;
        }
        Tcl_Obj *v = objv[i + 1];
        int ok = TCL_OK;
        if (index == COLOUR) {
            long long n[3] = {0, 0, 0};
            if (!integers(v, 3, 255, n)) {
                return optionError(interp, "-colour", v, "{R G B}, three integers from 0 to 255");
            }
            for (int c = 0; c < 3; c++) req->colour[c] = static_cast<unsigned char>(n[c]);
            req->haveColour = true;
        } else if (index == TO) {
            ok = parsePoint(interp, v, "-to", &req->toX, &req->toY);
        } else {
            ok = parseMappingValue(interp, held, asMapping[index], v, &req->map);
        }
        if (ok != TCL_OK) return TCL_ERROR;
    }
    if (!req->haveColour) {
        return toolError(interp, "paintnan needs -colour {R G B}", "USAGE");
    }
    return TCL_OK;
}

/* Whether pixel i of an output row is NaN: see the file's comment. */
template <class T>
void markRow(const HeldImage &held, const PaintRequest &req, long long y0,
        std::size_t outW, std::vector<char> &nan) {
    const DataLayout &l = held.layout;
    const Rect &r = req.map.rect;
    const long long k = req.map.shrink;
    std::fill(nan.begin(), nan.end(), 0);
    if (k == 1 || !req.map.mean) {
        const T *row = reinterpret_cast<const T *>(held.imageRow(req.map.image,
                static_cast<std::uint64_t>(y0)));
        if (row == nullptr) return;
        for (std::size_t i = 0; i < outW; i++) {
            long long x = r.x + static_cast<long long>(i) * k;
            for (int c = 0; c < l.nchan; c++) {
                if (std::isnan(static_cast<double>(row[x * l.nchan + c]))) nan[i] = 1;
            }
        }
        return;
    }
    /* Mean mode: a channel of the block with no number at all. */
    std::vector<std::uint32_t> numbers(outW * static_cast<std::size_t>(l.nchan), 0);
    bool any = false;
    for (long long y = y0; y < std::min(y0 + k, r.y + r.h); y++) {
        const T *row = reinterpret_cast<const T *>(held.imageRow(req.map.image,
                static_cast<std::uint64_t>(y)));
        if (row == nullptr) continue;
        any = true;
        for (std::size_t i = 0; i < outW; i++) {
            long long x0 = r.x + static_cast<long long>(i) * k;
            long long x1 = std::min(x0 + k, r.x + r.w);
            for (long long x = x0; x < x1; x++) {
                for (int c = 0; c < l.nchan; c++) {
                    if (!std::isnan(static_cast<double>(row[x * l.nchan + c]))) {
                        numbers[i * static_cast<std::size_t>(l.nchan) + static_cast<std::size_t>(c)]++;
                    }
                }
            }
        }
    }
    if (!any) return;
    for (std::size_t i = 0; i < outW; i++) {
        for (int c = 0; c < l.nchan; c++) {
            if (numbers[i * static_cast<std::size_t>(l.nchan) + static_cast<std::size_t>(c)] == 0) {
                nan[i] = 1;
            }
        }
    }
}

/* Puts the runs of NaN pixels of one output row in the colour. */
int paintRuns(Tcl_Interp *interp, const PaintRequest &req, const std::vector<char> &nan,
        long long oy, std::vector<unsigned char> &line, long long *painted) {
    const std::size_t n = nan.size();
    for (std::size_t i = 0; i < n;) {
        if (!nan[i]) {
            i++;
            continue;
        }
        std::size_t j = i;
        while (j < n && nan[j]) j++;
        Tk_PhotoImageBlock block;
        block.pixelPtr = line.data();
        block.width = static_cast<int>(j - i);
        block.height = 1;
        block.pitch = block.width * 3;
        block.pixelSize = 3;
        block.offset[0] = 0;
        block.offset[1] = 1;
        block.offset[2] = 2;
        block.offset[3] = 0;
        if (Quorix_PutPhotoBlock(interp, req.photo, &block,
                    static_cast<int>(req.toX + static_cast<long long>(i)),
                    static_cast<int>(req.toY + oy), block.width, 1, 0) != TCL_OK) {
            return TCL_ERROR;
        }
        *painted += static_cast<long long>(j - i);
        i = j;
    }
    return TCL_OK;
}

int paintNanCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    if (objc < 3 || objc % 2 == 0) {
        Tcl_WrongNumArgs(interp, 1, objv, "HANDLE PHOTO -colour {R G B} ?-option value ...?");
        return TCL_ERROR;
    }
    HeldImage *held = findHeld(interp, objv[1]);
    if (held == nullptr) return TCL_ERROR;
    PaintRequest req;
    if (parsePaint(interp, *held, objc, objv, &req) != TCL_OK) return TCL_ERROR;
    if (!tkReady(interp, "paintnan")) return TCL_ERROR;
    req.photo = findPhoto(interp, objv[2]);
    if (req.photo == nullptr) return TCL_ERROR;
    long long painted = 0;
    const Rect &r = req.map.rect;
    const auto outW = static_cast<std::size_t>((r.w + req.map.shrink - 1) / req.map.shrink);
    const auto outH = static_cast<long long>((r.h + req.map.shrink - 1) / req.map.shrink);
    if (outW > 0 && outH > 0 && !placementFits(interp, req.toX, req.toY,
                static_cast<long long>(outW), outH)) {
        return TCL_ERROR;
    }
    if (isFloatType(held->layout.type) && outW > 0) {
        std::vector<char> nan(outW);
        std::vector<unsigned char> line(outW * 3);
        for (std::size_t i = 0; i < outW; i++) {
            for (int c = 0; c < 3; c++) line[3 * i + static_cast<std::size_t>(c)] = req.colour[c];
        }
        for (long long oy = 0; oy < outH; oy++) {
            long long y0 = r.y + oy * req.map.shrink;
            withSampleType(held->layout.type, [&](auto *tag) {
                markRow<std::remove_pointer_t<decltype(tag)>>(*held, req, y0, outW, nan);
            });
            if (paintRuns(interp, req, nan, oy, line, &painted) != TCL_OK) return TCL_ERROR;
        }
    }
    Tcl_SetObjResult(interp, Tcl_NewWideIntObj(painted));
    return TCL_OK;
}

} // namespace

void createNanPaintCommands(Tcl_Interp *interp) {
    createToolCommand<paintNanCmd>(interp, "::quorix::tools::paintnan");
}
