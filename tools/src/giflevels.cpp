/*
 * giflevels.cpp --
 *
 *	A grey photo made to fit a GIF file.  Tk's GIF writer takes at most
 *	255 colours, and a grey picture mapped from float or 16-bit data uses
 *	all 256 levels.
 *
 *	    ::quorix::tools::giflevels PHOTO
 *	        Where every pixel of PHOTO is grey and all 256 levels occur,
 *	        gives the pixels of the least used level (of the rarest, a
 *	        level between black and white before black or white, then the
 *	        lowest) the level next to it that more pixels have (the lower
 *	        on a tie), so that 255 levels remain and the fewest pixels
 *	        change, each by one step.  Returns {FROM TO}, the levels
 *	        merged, or {} when the photo is left as it was (colour, or 255
 *	        levels or fewer).
 */

#include <array>
#include <cstdint>
#include <vector>

#include <tk.h>

#include "commands.h"
#include "photo.h"

namespace {

constexpr int kLevels = 256;

using Counts = std::array<std::uint64_t, kLevels>;

/* The level counts of a photo's pixels; false when a pixel is not grey. */
bool greyCounts(const Tk_PhotoImageBlock &b, Counts *counts) {
    counts->fill(0);
    for (int y = 0; y < b.height; y++) {
        const unsigned char *p = b.pixelPtr + static_cast<std::size_t>(y) * static_cast<std::size_t>(b.pitch);
        for (int x = 0; x < b.width; x++, p += b.pixelSize) {
            unsigned char r = p[b.offset[0]], g = p[b.offset[1]], bl = p[b.offset[2]];
            if (r != g || r != bl) return false;
            (*counts)[r]++;
        }
    }
    return true;
}

/* The level to merge away: the rarest, black and white last among equals. */
int rarestLevel(const Counts &counts) {
    int best = -1;
    for (int l = 0; l < kLevels; l++) {
        if (best < 0) {
            best = l;
            continue;
        }
        bool end = l == 0 || l == kLevels - 1, bestEnd = best == 0 || best == kLevels - 1;
        if (counts[l] < counts[best] || (counts[l] == counts[best] && bestEnd && !end)) best = l;
    }
    return best;
}

/* The neighbour that level l goes to: the one more pixels have. */
int mergeTarget(const Counts &counts, int l) {
    if (l == 0) return 1;
    if (l == kLevels - 1) return kLevels - 2;
    return counts[l + 1] > counts[l - 1] ? l + 1 : l - 1;
}

int gifLevelsCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "photo");
        return TCL_ERROR;
    }
    if (!tkReady(interp, "giflevels")) return TCL_ERROR;
    Tk_PhotoHandle photo = findPhoto(interp, objv[1]);
    if (photo == nullptr) return TCL_ERROR;
    Tk_PhotoImageBlock in;
    Tk_PhotoGetImage(photo, &in);
    Counts counts;
    if (in.width <= 0 || in.height <= 0 || !greyCounts(in, &counts)) return TCL_OK;
    for (std::uint64_t n : counts) {
        if (n == 0) return TCL_OK; /* 255 levels or fewer already */
    }
    const int from = rarestLevel(counts), to = mergeTarget(counts, from);
    /* A copy of the pixels (RGBA), changed and put back: the photo's own
       storage is Tk's. */
    const std::size_t w = static_cast<std::size_t>(in.width), h = static_cast<std::size_t>(in.height);
    std::vector<unsigned char> out(w * h * 4);
    for (std::size_t y = 0; y < h; y++) {
        const unsigned char *p = in.pixelPtr + y * static_cast<std::size_t>(in.pitch);
        unsigned char *q = out.data() + y * w * 4;
        for (std::size_t x = 0; x < w; x++, p += in.pixelSize, q += 4) {
            unsigned char v = p[in.offset[0]] == from ? static_cast<unsigned char>(to) : p[in.offset[0]];
            q[0] = q[1] = q[2] = v;
            q[3] = in.pixelSize > 3 ? p[in.offset[3]] : 255;
        }
    }
    Tk_PhotoImageBlock block;
    block.pixelPtr = out.data();
    block.width = in.width;
    block.height = in.height;
    block.pitch = in.width * 4;
    block.pixelSize = 4;
    block.offset[0] = 0;
    block.offset[1] = 1;
    block.offset[2] = 2;
    block.offset[3] = 3;
    if (Tk_PhotoPutBlock(interp, photo, &block, 0, 0, block.width, block.height,
                TK_PHOTO_COMPOSITE_SET) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_Obj *pair[2] = {Tcl_NewIntObj(from), Tcl_NewIntObj(to)};
    Tcl_SetObjResult(interp, Tcl_NewListObj(2, pair));
    return TCL_OK;
}

} // namespace

void createGifLevelCommands(Tcl_Interp *interp) {
    createToolCommand<gifLevelsCmd>(interp, "::quorix::tools::giflevels");
}
