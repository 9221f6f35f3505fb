/*
 * series.cpp --
 *
 *	The few numbers of several selections that a time series follows
 *	from frame to frame, in one pass over each selection's pixels:
 *
 *	    ::quorix::tools::regionseries HANDLE SHAPES ?-image N?
 *	        ?-saturation LEVEL?
 *	        -> one dict per shape: area A channels {C0 C1 ...}, each
 *	           channel a dict count mean max sum saturated
 *
 *	count, mean, max and sum are over the finite samples inside the
 *	shape (NaN mean and max without any); saturated counts the samples
 *	at or above LEVEL (+Inf included; none without -saturation).
 */

#include <cmath>
#include <type_traits>
#include <limits>
#include <vector>

#include "commands.h"
#include "held.h"
#include "optionwords.h"
#include "shapes.h"
#include "values.h"

namespace {

// Measures each selection on one held image, row span by row span, without copying pixels. The
// command first resolves the handle, the options and every shape, and only then builds its result,
// one dictionary per shape in the order given. Each shape starts from fresh per-channel sums, so a
// pixel that lies in two overlapping shapes counts in both. The maximum starts at minus infinity
// so that the first finite sample replaces it, and it means something only once count is above 0.
struct RegionSums {
    std::uint64_t count = 0, saturated = 0;
    double sum = 0, max = -std::numeric_limits<double>::infinity();
};

// Channels are interleaved, so p must point at channel 0 of the span's first pixel and sums must
// hold nchan entries. With 3 channels, channel 1 of pixel 2 is p[2 * 3 + 1], sample 7.
template <class T>
void addSpan(const T *p, std::size_t n, int nchan, bool haveLevel, double level,
        RegionSums *sums) {
    for (std::size_t i = 0; i < n; i++) {
        for (int c = 0; c < nchan; c++) {
            double v = static_cast<double>(p[i * static_cast<std::size_t>(nchan) + c]);
            RegionSums &s = sums[c];
            // This test has to come before the finite check, or +Inf would be skipped; a NaN
            // compares false and is not counted.
            if (haveLevel && v >= level) s.saturated++;
            if (!std::isfinite(v)) continue;
            s.count++;
            s.sum += v;
            if (v > s.max) s.max = v;
        }
    }
}

Tcl_Obj *regionDict(const HeldImage &held, std::uint64_t image, const Shape &shape,
        bool haveLevel, double level) {
    const DataLayout &l = held.layout;
    std::vector<RegionSums> sums(static_cast<std::size_t>(l.nchan));
    long long area = 0;
    const std::size_t pixelBytes = static_cast<std::size_t>(l.nchan) * l.sampleSize;
    for (const Span &s : shapeSpans(shape, l.width, l.height)) {
        // x1 is exclusive: a span from 3 to 7 adds 4 pixels. The area grows even when the row
        // turns out to be null, so it can exceed a channel's count.
        area += s.x1 - s.x0;
        const std::uint8_t *row = held.imageRow(image, static_cast<std::uint64_t>(s.y));
        if (row == nullptr) continue;
        // The offset is in bytes: at x0 = 10, with 3 channels of 2 bytes each, the span starts 60
        // bytes into the row.
        const std::uint8_t *first = row + static_cast<std::size_t>(s.x0) * pixelBytes;
        std::size_t n = static_cast<std::size_t>(s.x1 - s.x0);
        // The typed null pointer only carries the sample type and is never read through. Choosing
        // the type once per span keeps the switch out of the sample loop.
        withSampleType(l.type, [&](auto *typed) {
            using T = std::remove_pointer_t<decltype(typed)>;
            addSpan(reinterpret_cast<const T *>(first), n, l.nchan, haveLevel, level,
                    sums.data());
        });
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Tcl_Obj *channels = Tcl_NewListObj(0, nullptr);
    for (const RegionSums &s : sums) {
        Tcl_Obj *d = Tcl_NewDictObj();
        dictPut(d, "count", Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(s.count)));
        dictPut(d, "mean", Tcl_NewDoubleObj(s.count ? s.sum / static_cast<double>(s.count) : nan));
        dictPut(d, "max", sampleObj(l.type, s.count ? s.max : nan));
        dictPut(d, "sum", Tcl_NewDoubleObj(s.sum));
        // This can exceed count: samples 1 and +Inf at level 1 give saturated 2 but count 1.
        dictPut(d, "saturated", Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(s.saturated)));
        Tcl_ListObjAppendElement(nullptr, channels, d);
    }
    Tcl_Obj *result = Tcl_NewDictObj();
    dictPut(result, "area", Tcl_NewWideIntObj(area));
    dictPut(result, "channels", channels);
    return result;
}

int regionSeriesCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    if (objc < 3 || objc % 2 == 0) {
        Tcl_WrongNumArgs(interp, 1, objv, "HANDLE SHAPES ?-image N? ?-saturation LEVEL?");
        return TCL_ERROR;
    }
    HeldImage *held = findHeld(interp, objv[1]);
    if (held == nullptr) return TCL_ERROR;
    static const char *const names[] = {"-image", "-saturation", nullptr};
    std::vector<Tcl_Obj *> v;
    if (optionValues(interp, objc, objv, 3, names, TCL_EXACT, &v) != TCL_OK) return TCL_ERROR;
    std::uint64_t image = 0;
    if (v[0] != nullptr && parseImageIndex(interp, v[0], *held, &image) != TCL_OK) {
        return TCL_ERROR;
    }
    double level = 0;
    // An empty level means the same as leaving the option out.
    bool haveLevel = v[1] != nullptr && Tcl_GetCharLength(v[1]) > 0;
    if (haveLevel && (Tcl_GetDoubleFromObj(nullptr, v[1], &level) != TCL_OK || std::isnan(level))) {
        return toolError(interp, std::string("invalid saturation level \"")
                + Tcl_GetString(v[1]) + "\": should be a number", "VALUE", "saturation");
    }
    Tcl_Size n = 0;
    Tcl_Obj **items = nullptr;
    if (Tcl_ListObjGetElements(interp, objv[2], &n, &items) != TCL_OK) return TCL_ERROR;
    // Parsing every shape before the result list exists lets a bad shape return early with no Tcl
    // object left to free.
    std::vector<Shape> shapes(static_cast<std::size_t>(n));
    for (Tcl_Size i = 0; i < n; i++) {
        if (parseShape(interp, items[i], &shapes[static_cast<std::size_t>(i)]) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    Tcl_Obj *result = Tcl_NewListObj(0, nullptr);
    for (const Shape &s : shapes) {
        Tcl_ListObjAppendElement(nullptr, result, regionDict(*held, image, s, haveLevel, level));
    }
    Tcl_SetObjResult(interp, result);
    return TCL_OK;
}

} // namespace

void createSeriesCommands(Tcl_Interp *interp) {
    createToolCommand<regionSeriesCmd>(interp, "::quorix::tools::regionseries");
}
