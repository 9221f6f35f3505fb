/*
 * mapping.cpp --
 *
 *	put: a held image mapped to 8-bit display values (display.cpp) and put
 *	into a photo, so that the pixels are those that the format gives for
 *	the same options.
 */

#include <memory>

#include "base_api.h"
#include "display.h"
#include "held.h"
#include "optionwords.h"
#include "photo.h"
#include "values.h"

namespace {

/* Bytes of converted rows per put into the photo. */
constexpr std::size_t kBandBytes = 256 * 1024;

// What parsePut gathers for heldPut. The photo stays null until the options have parsed, and
// without -to the image goes to the photo's top left corner, (0, 0).
struct PutRequest {
    Tk_PhotoHandle photo = nullptr;
    MappingRequest map;
    long long toX = 0, toY = 0;
};

int parsePut(Tcl_Interp *interp, HeldImage &held, int objc,
        Tcl_Obj *const objv[], PutRequest *req) {
    /* The mapping options, then -to. */
    static const char *const names[] = {"-min", "-max", "-gamma", "-nomap",
        "-image", "-region", "-shrink", "-shrinkmode", "-colours", "-bytes", "-to", nullptr};
    static_assert(sizeof names / sizeof names[0] == kMappingOptionCount + 2,
            "put takes the mapping options and -to");
    initMapping(held, &req->map);
    for (int i = 3; i < objc; i += 2) {
        int index = 0;
        if (optionAt(interp, objc, objv, i, names, 0, &index) != TCL_OK) return TCL_ERROR;
        int ok = index < kMappingOptionCount
                ? parseMappingValue(interp, held, index, objv[i + 1], &req->map)
                : parsePoint(interp, objv[i + 1], "-to", &req->toX, &req->toY);
        if (ok != TCL_OK) return TCL_ERROR;
    }
    req->photo = findPhoto(interp, objv[2]);
    return req->photo == nullptr ? TCL_ERROR : TCL_OK;
}

/* Puts the display rows into the photo, a band of rows at a time. */
int putRows(Tcl_Interp *interp, const PutRequest &req, DisplayRows &rows) {
    const std::size_t outW = rows.width();
    const int shown = rows.channels();
    const std::size_t rowBytes = outW * static_cast<std::size_t>(shown);
    /* No more rows than the image has; every byte is written before the put. */
    const std::size_t band = std::min(rows.height(),
            std::max<std::size_t>(1, kBandBytes / rowBytes));
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[band * rowBytes]);
    for (std::size_t y = 0; y < rows.height(); y += band) {
        std::size_t n = std::min(band, rows.height() - y);
        rows.rows8(y, n, buffer.get());
        Tk_PhotoImageBlock block;
        block.pixelPtr = buffer.get();
        block.width = static_cast<int>(outW);
        block.height = static_cast<int>(n);
        block.pitch = static_cast<int>(rowBytes);
        block.pixelSize = shown;
        block.offset[0] = 0;
        block.offset[1] = shown > 1 ? 1 : 0;
        block.offset[2] = shown > 1 ? 2 : 0;
        block.offset[3] = 0;
        if (Quorix_PutPhotoBlock(interp, req.photo, &block, static_cast<int>(req.toX),
                    static_cast<int>(req.toY + static_cast<long long>(y)),
                    block.width, block.height, 0) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

} // namespace

int heldPut(Tcl_Interp *interp, HeldImage &held, int objc, Tcl_Obj *const objv[]) {
    if (targetAndPairs(interp, objc, objv, "PHOTO ?-option value ...?") != TCL_OK) {
        return TCL_ERROR;
    }
    if (!tkReady(interp, "put")) return TCL_ERROR;
    PutRequest req;
    if (parsePut(interp, held, objc, objv, &req) != TCL_OK) return TCL_ERROR;
    ChannelRange range = chooseRange(held, req.map);
    ObjRef applied(rangeListObj(range, held.layout.nchan));

    DisplayRows rows(held, range, req.map);
    const std::size_t outW = rows.width(), outH = rows.height();
    if (outW > 0 && outH > 0) {
        if (!placementFits(interp, req.toX, req.toY, static_cast<long long>(outW),
                    static_cast<long long>(outH))) {
            return TCL_ERROR;
        }
        if (Tk_PhotoExpand(interp, req.photo, static_cast<int>(req.toX + outW),
                    static_cast<int>(req.toY + outH)) != TCL_OK
                || putRows(interp, req, rows) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    Tcl_SetObjResult(interp, applied.get());
    return TCL_OK;
}
