/*
 * measure.cpp --
 *
 *	Measuring held images for the viewer's selections and profiles:
 *
 *	    ::quorix::tools::shapestats HANDLE SHAPE ?-image N? ?-percentiles PLIST?
 *	        statistics of the samples of the pixels inside SHAPE (see
 *	        shapes.h), per channel, with the median
 *	    ::quorix::tools::lineprofile HANDLE X0 Y0 X1 Y1 ?-width W? ?-image N?
 *	        the values along a line, averaged across it over W pixels,
 *	        with the distance of each point from the start
 *
 *	Both read the held samples in place; rows that the data does not
 *	hold are left out.
 */

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "commands.h"
#include "held.h"
#include "optionwords.h"
#include "shapes.h"
#include "statistics.h"
#include "values.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

/* The widest profile: more pixels across a line than any image has. */
constexpr long long kMaxProfileWidth = 1 << 16;

int imageOption(Tcl_Interp *interp, const HeldImage &held, Tcl_Obj *obj,
        std::uint64_t *image) {
    *image = 0;
    return obj == nullptr ? TCL_OK : parseImageIndex(interp, obj, held, image);
}

int shapeStatsCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    if (objc < 3 || objc % 2 == 0) {
        Tcl_WrongNumArgs(interp, 1, objv, "HANDLE SHAPE ?-image N? ?-percentiles PLIST?");
        return TCL_ERROR;
    }
    HeldImage *held = findHeld(interp, objv[1]);
    if (held == nullptr) return TCL_ERROR;
    static const char *const names[] = {"-image", "-percentiles", nullptr};
    std::vector<Tcl_Obj *> v;
    Shape shape;
    std::uint64_t image = 0;
    std::vector<Percentile> asked;
    if (parseShape(interp, objv[2], &shape) != TCL_OK
            || optionValues(interp, objc, objv, 3, names, TCL_EXACT, &v) != TCL_OK
            || imageOption(interp, *held, v[0], &image) != TCL_OK
            || (v[1] && parsePercentileList(interp, v[1], &asked) != TCL_OK)) {
        return TCL_ERROR;
    }
    const DataLayout &l = held->layout;
    std::vector<Span> spans = shapeSpans(shape, l.width, l.height);
    /* The median first, then the percentiles asked for. */
    std::vector<Percentile> ps(1);
    parsePercentile("50", &ps[0]);
    ps.insert(ps.end(), asked.begin(), asked.end());
    Statistics stats(l.type, l.nchan, ps);
    long long area = 0;
    for (const Span &s : spans) area += s.x1 - s.x0;
    const std::size_t pixelBytes = static_cast<std::size_t>(l.nchan) * l.sampleSize;
    do {
        for (const Span &s : spans) {
            const std::uint8_t *row = held->imageRow(image, static_cast<std::uint64_t>(s.y));
            if (row == nullptr) continue;
            stats.add(row + static_cast<std::size_t>(s.x0) * pixelBytes,
                    static_cast<std::size_t>(s.x1 - s.x0));
        }
    } while (stats.nextPass());
    std::vector<ChannelStats> results = stats.results();
    Tcl_Obj *channels = Tcl_NewListObj(0, nullptr);
    for (const ChannelStats &r : results) {
        Tcl_Obj *d = Tcl_NewDictObj();
        dictPut(d, "count", Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(r.count)));
        dictPut(d, "nan", Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(r.nan)));
        dictPut(d, "posinf", Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(r.posinf)));
        dictPut(d, "neginf", Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(r.neginf)));
        dictPut(d, "mean", Tcl_NewDoubleObj(r.mean));
        dictPut(d, "std", Tcl_NewDoubleObj(r.std));
        dictPut(d, "min", sampleObj(l.type, r.min));
        dictPut(d, "max", sampleObj(l.type, r.max));
        dictPut(d, "median", sampleObj(l.type, r.percentiles.empty() ? kNaN : r.percentiles[0]));
        Tcl_Obj *pd = Tcl_NewDictObj();
        for (std::size_t i = 0; i < asked.size(); i++) {
            double p = i + 1 < r.percentiles.size() ? r.percentiles[i + 1] : kNaN;
            dictPut(pd, asked[i].text.c_str(), sampleObj(l.type, p));
        }
        dictPut(d, "percentiles", pd);
        Tcl_ListObjAppendElement(nullptr, channels, d);
    }
    Tcl_Obj *result = Tcl_NewDictObj();
    dictPut(result, "area", Tcl_NewWideIntObj(area));
    dictPut(result, "channels", channels);
    Tcl_SetObjResult(interp, result);
    return TCL_OK;
}

/*
 * The line from the centre of pixel (x0, y0) to that of (x1, y1) takes
 * max(|dx|, |dy|) + 1 points, evenly spaced; each point's value is the
 * mean of the numbers among the nearest pixels to width points across the
 * line, one pixel apart and centred on it (width 1: the nearest pixel
 * itself, its sample as it is).  A point with no number there is NaN, and
 * one whose pixels all lie in rows the data lacks is empty.
 */
int lineProfileCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    if (objc < 6 || objc % 2 != 0) {
        Tcl_WrongNumArgs(interp, 1, objv, "HANDLE X0 Y0 X1 Y1 ?-width W? ?-image N?");
        return TCL_ERROR;
    }
    HeldImage *held = findHeld(interp, objv[1]);
    if (held == nullptr) return TCL_ERROR;
    const DataLayout &l = held->layout;
    long long x0, y0, x1, y1, width = 1;
    static const char *const names[] = {"-width", "-image", nullptr};
    std::vector<Tcl_Obj *> v;
    std::uint64_t image = 0;
    if (parseCoordinate(interp, objv[2], l.width, "x", &x0) != TCL_OK
            || parseCoordinate(interp, objv[3], l.height, "y", &y0) != TCL_OK
            || parseCoordinate(interp, objv[4], l.width, "x", &x1) != TCL_OK
            || parseCoordinate(interp, objv[5], l.height, "y", &y1) != TCL_OK
            || optionValues(interp, objc, objv, 6, names, TCL_EXACT, &v) != TCL_OK
            || imageOption(interp, *held, v[1], &image) != TCL_OK) {
        return TCL_ERROR;
    }
    if (v[0] && !getCount(interp, v[0], kMaxProfileWidth, "width", &width)) {
        return TCL_ERROR;
    }
    const double dx = static_cast<double>(x1 - x0), dy = static_cast<double>(y1 - y0);
    const double length = std::hypot(dx, dy);
    const long long steps = std::max(std::llabs(x1 - x0), std::llabs(y1 - y0));
    /* The unit normal, across the line. */
    const double nx = length > 0 ? -dy / length : 0.0, ny = length > 0 ? dx / length : 1.0;
    Tcl_Obj *distance = Tcl_NewListObj(0, nullptr);
    std::vector<Tcl_Obj *> lists(static_cast<std::size_t>(l.nchan));
    for (auto &p : lists) p = Tcl_NewListObj(0, nullptr);
    std::vector<double> sums(static_cast<std::size_t>(l.nchan));
    std::vector<long long> counts(static_cast<std::size_t>(l.nchan));
    for (long long i = 0; i <= steps; i++) {
        double f = steps > 0 ? static_cast<double>(i) / static_cast<double>(steps) : 0.0;
        /* As the plain profile steps: i * d / steps from the start. */
        double px = static_cast<double>(x0), py = static_cast<double>(y0);
        if (steps > 0) {
            px += static_cast<double>(i * (x1 - x0)) / static_cast<double>(steps);
            py += static_cast<double>(i * (y1 - y0)) / static_cast<double>(steps);
        }
        Tcl_ListObjAppendElement(nullptr, distance, Tcl_NewDoubleObj(f * length));
        std::fill(sums.begin(), sums.end(), 0.0);
        std::fill(counts.begin(), counts.end(), 0);
        bool held_any = false;
        double single[4] = {kNaN, kNaN, kNaN, kNaN};
        for (long long k = 0; k < width; k++) {
            double o = static_cast<double>(k) - static_cast<double>(width - 1) / 2.0;
            /* The nearest pixel: centres lie at whole coordinates here. */
            long long x = width == 1 ? x0 + std::llround(px - static_cast<double>(x0))
                    : static_cast<long long>(std::floor(px + o * nx + 0.5));
            long long y = width == 1 ? y0 + std::llround(py - static_cast<double>(y0))
                    : static_cast<long long>(std::floor(py + o * ny + 0.5));
            if (x < 0 || y < 0 || x >= l.width || y >= l.height) continue;
            const std::uint8_t *row = held->imageRow(image, static_cast<std::uint64_t>(y));
            if (row == nullptr) continue;
            held_any = true;
            for (int c = 0; c < l.nchan; c++) {
                double s = sampleValue(l.type, row, static_cast<std::size_t>(x) * l.nchan + c);
                if (width == 1) single[c] = s;
                if (std::isnan(s)) continue;
                sums[static_cast<std::size_t>(c)] += s;
                counts[static_cast<std::size_t>(c)]++;
            }
        }
        for (int c = 0; c < l.nchan; c++) {
            Tcl_Obj *value;
            auto cc = static_cast<std::size_t>(c);
            if (!held_any) {
                value = Tcl_NewObj();
            } else if (width == 1) {
                value = sampleObj(l.type, single[c]);
            } else {
                value = Tcl_NewDoubleObj(counts[cc] > 0
                        ? sums[cc] / static_cast<double>(counts[cc]) : kNaN);
            }
            Tcl_ListObjAppendElement(nullptr, lists[cc], value);
        }
    }
    /* The points' values summed up: count of numbers, mean, min, max. */
    Tcl_Obj *summary = Tcl_NewListObj(0, nullptr);
    for (int c = 0; c < l.nchan; c++) {
        Tcl_Size n = 0;
        Tcl_Obj **e = nullptr;
        Tcl_ListObjGetElements(nullptr, lists[static_cast<std::size_t>(c)], &n, &e);
        double sum = 0, lo = kNaN, hi = kNaN;
        long long count = 0;
        for (Tcl_Size i = 0; i < n; i++) {
            double x = 0;
            if (Tcl_GetDoubleFromObj(nullptr, e[i], &x) != TCL_OK || !std::isfinite(x)) continue;
            sum += x;
            lo = count == 0 ? x : std::min(lo, x);
            hi = count == 0 ? x : std::max(hi, x);
            count++;
        }
        Tcl_Obj *d = Tcl_NewDictObj();
        dictPut(d, "count", Tcl_NewWideIntObj(count));
        dictPut(d, "mean", Tcl_NewDoubleObj(count > 0 ? sum / static_cast<double>(count) : kNaN));
        dictPut(d, "min", Tcl_NewDoubleObj(lo));
        dictPut(d, "max", Tcl_NewDoubleObj(hi));
        Tcl_ListObjAppendElement(nullptr, summary, d);
    }
    Tcl_Obj *result = Tcl_NewDictObj();
    dictPut(result, "distance", distance);
    dictPut(result, "values", Tcl_NewListObj(l.nchan, lists.data()));
    dictPut(result, "summary", summary);
    Tcl_SetObjResult(interp, result);
    return TCL_OK;
}

} // namespace

void createMeasureCommands(Tcl_Interp *interp) {
    createToolCommand<shapeStatsCmd>(interp, "::quorix::tools::shapestats");
    createToolCommand<lineProfileCmd>(interp, "::quorix::tools::lineprofile");
}
