/*
 * roimeasure.cpp --
 *
 *	Measuring many selections over many frames, for the viewer's ROI
 *	manager and its time series, and the geometry of a selection:
 *
 *	    ::quorix::tools::measureshapes FRAMES SHAPES ?-saturation LEVEL?
 *	            ?-median 0|1?
 *	        FRAMES a list of {HANDLE IMAGE}, SHAPES a list of shapes (see
 *	        shapes.h, lines included).  Returns a list per frame of a dict
 *	        per shape: area (pixels inside within the image) and channels,
 *	        a dict per channel: count (finite samples) nan posinf neginf
 *	        sum mean std sstd min max, saturated (finite samples at or
 *	        above LEVEL) with -saturation, median with -median 1.  std is
 *	        the population deviation (the squared deviations divided by
 *	        count), sstd the sample deviation (divided by count - 1, NaN
 *	        for one sample).  Without finite samples sum is 0 and the
 *	        others NaN.
 *
 *	    ::quorix::tools::shapegeometry SHAPE WIDTH HEIGHT ?-pixelsize S?
 *	        dict pixels (inside, within a WIDTH x HEIGHT image), area
 *	        (pixels x S^2), centroid {X Y} (mean of the inside pixels'
 *	        centres), bbox {X Y W H} (the whole pixels that hold them),
 *	        perimeter (the outline's length: 2(w + h), Ramanujan's for an
 *	        oval, the polygon's edges), and for a line length and angle
 *	        (degrees counterclockwise from the x axis, y up, as ImageJ
 *	        gives it).  Lengths are times S.
 *
 *	Each selection's spans are found once per frame size; every frame is
 *	then read span by span in place, one pass, each sample seen once per
 *	shape, in a loop without branches where a span holds only numbers.
 *	Frames are shared among threads.
 */

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "commands.h"
#include "held.h"
#include "optionwords.h"
#include "shapes.h"
#include "threads.h"
#include "values.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = 3.14159265358979323846;

using Frame = HeldFrame;

/* One channel's sums over a shape.  Squares are summed about the first
   finite sample (shift), which keeps them exact enough for data far
   from zero; the sum is count x shift + the shifted sum. */
struct Sums {
    std::uint64_t count = 0, nan = 0, posinf = 0, neginf = 0, saturated = 0;
    double shift = 0, shifted = 0, squares = 0;
    double min = kNaN, max = kNaN;
    std::vector<double> values; /* for the median only */
};

/* What a measurement takes besides the shapes. */
struct Asked {
    bool saturation = false;
    double level = 0;
    bool median = false;
};

/* Samples one at a time: any value, NaN and infinities counted apart. */
template <class T>
void addCareful(const T *row, long long x0, long long x1, int nchan, const Asked &asked,
        Sums &s, int c) {
    for (long long x = x0; x < x1; x++) {
        const double v = static_cast<double>(row[static_cast<std::size_t>(x) * nchan + c]);
        if (!std::isfinite(v)) {
            if (std::isnan(v)) s.nan++; else if (v > 0) s.posinf++; else s.neginf++;
            continue;
        }
        if (s.count == 0) s.shift = s.min = s.max = v;
        const double d = v - s.shift;
        s.shifted += d;
        s.squares += d * d;
        s.min = v < s.min ? v : s.min;
        s.max = v > s.max ? v : s.max;
        s.count++;
        if (asked.saturation && v >= asked.level) s.saturated++;
        if (asked.median) s.values.push_back(v);
    }
}

/* Four lanes of sums, minima and maxima side by side (samples k, k + 1,
   k + 2, k + 3), added together at the end: the additions of a lane do
   not wait for one another, and the order is fixed. */
template <class T, int Stride>
void fastLoop(const T *p, std::size_t n, std::size_t stride, double shift, double *shifted,
        double *squares, double *lo, double *hi, bool *finite) {
    const std::size_t step = Stride > 0 ? static_cast<std::size_t>(Stride) : stride;
    double a[4] = {0, 0, 0, 0}, b[4] = {0, 0, 0, 0};
    double l[4] = {*lo, *lo, *lo, *lo}, h[4] = {*hi, *hi, *hi, *hi};
    int ok = 1;
    std::size_t k = 0;
    for (; k + 4 <= n; k += 4) {
        for (std::size_t j = 0; j < 4; j++) {
            const double v = static_cast<double>(p[(k + j) * step]);
            if (std::is_floating_point<T>::value) ok &= (v - v) == 0;
            const double d = v - shift;
            a[j] += d;
            b[j] += d * d;
            l[j] = v < l[j] ? v : l[j];
            h[j] = v > h[j] ? v : h[j];
        }
    }
    for (; k < n; k++) {
        const double v = static_cast<double>(p[k * step]);
        if (std::is_floating_point<T>::value) ok &= (v - v) == 0;
        const double d = v - shift;
        a[0] += d;
        b[0] += d * d;
        l[0] = v < l[0] ? v : l[0];
        h[0] = v > h[0] ? v : h[0];
    }
    *shifted = (a[0] + a[1]) + (a[2] + a[3]);
    *squares = (b[0] + b[1]) + (b[2] + b[3]);
    *lo = std::min(std::min(l[0], l[1]), std::min(l[2], l[3]));
    *hi = std::max(std::max(h[0], h[1]), std::max(h[2], h[3]));
    *finite = ok != 0;
}

/* A span of samples that are all finite (integers always are): one loop
   without branches, which the compiler turns into vector instructions.
   Returns false, having added nothing, where a float sample is not
   finite; the careful loop takes the span then. */
template <class T>
bool addFast(const T *row, long long x0, long long x1, int nchan, Sums &s, int c) {
    const std::size_t n = static_cast<std::size_t>(x1 - x0);
    const T *p = row + static_cast<std::size_t>(x0) * nchan + c;
    const double shift = s.count > 0 ? s.shift : static_cast<double>(p[0]);
    double shifted = 0, squares = 0, lo = static_cast<double>(p[0]), hi = lo;
    bool finite = true;
    if (nchan == 1) {
        fastLoop<T, 1>(p, n, 1, shift, &shifted, &squares, &lo, &hi, &finite);
    } else {
        fastLoop<T, 0>(p, n, static_cast<std::size_t>(nchan), shift, &shifted, &squares, &lo,
                &hi, &finite);
    }
    if (!finite) return false;
    if (s.count == 0) {
        s.shift = shift;
        s.min = lo;
        s.max = hi;
    } else {
        s.min = lo < s.min ? lo : s.min;
        s.max = hi > s.max ? hi : s.max;
    }
    s.shifted += shifted;
    s.squares += squares;
    s.count += n;
    return true;
}

template <class T>
void addSpan(const T *row, long long x0, long long x1, int nchan, const Asked &asked,
        std::vector<Sums> &out) {
    for (int c = 0; c < nchan; c++) {
        Sums &s = out[static_cast<std::size_t>(c)];
        if (asked.saturation || asked.median || !addFast(row, x0, x1, nchan, s, c)) {
            addCareful(row, x0, x1, nchan, asked, s, c);
        }
    }
}

/* The median as the tools define percentiles: the ceil(n/2)-th smallest. */
double median(std::vector<double> &v) {
    if (v.empty()) return kNaN;
    std::size_t k = (v.size() + 1) / 2 - 1;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k];
}

/* The deviation with the squared deviations divided by count - ddof. */
double deviation(const Sums &s, double ddof) {
    const double n = static_cast<double>(s.count);
    if (!(n > ddof)) return kNaN;
    double m2 = s.squares - s.shifted * s.shifted / n;
    return std::sqrt(std::max(0.0, m2) / (n - ddof));
}

Tcl_Obj *sumsDict(SampleType type, Sums &s, const Asked &asked) {
    Tcl_Obj *d = Tcl_NewDictObj();
    const double n = static_cast<double>(s.count);
    dictPut(d, "count", Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(s.count)));
    dictPut(d, "nan", Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(s.nan)));
    dictPut(d, "posinf", Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(s.posinf)));
    dictPut(d, "neginf", Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(s.neginf)));
    const double sum = s.count > 0 ? n * s.shift + s.shifted : 0.0;
    dictPut(d, "sum", s.count > 0 && !isFloatType(type) && std::fabs(sum) < 9e15
            ? Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(sum)) : Tcl_NewDoubleObj(sum));
    double mean = s.count > 0 ? s.shift + s.shifted / n : kNaN;
    dictPut(d, "mean", Tcl_NewDoubleObj(mean));
    dictPut(d, "std", Tcl_NewDoubleObj(deviation(s, 0)));
    dictPut(d, "sstd", Tcl_NewDoubleObj(deviation(s, 1)));
    dictPut(d, "min", sampleObj(type, s.count > 0 ? s.min : kNaN));
    dictPut(d, "max", sampleObj(type, s.count > 0 ? s.max : kNaN));
    if (asked.saturation) {
        dictPut(d, "saturated", Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(s.saturated)));
    }
    if (asked.median) dictPut(d, "median", sampleObj(type, median(s.values)));
    return d;
}

/* One shape on one frame: its area and its sums per channel. */
struct Measured {
    long long area = 0;
    std::vector<Sums> channels;
};

/* The shapes' spans for an image size, found once for all its frames. */
struct SpanSet {
    long long width = 0, height = 0;
    std::vector<std::vector<Span>> spans; /* per shape */
};

const SpanSet &spansFor(std::vector<SpanSet> &sets, const std::vector<Shape> &shapes,
        long long width, long long height) {
    for (const SpanSet &set : sets) {
        if (set.width == width && set.height == height) return set;
    }
    SpanSet set;
    set.width = width;
    set.height = height;
    for (const Shape &shape : shapes) set.spans.push_back(shapeSpans(shape, width, height));
    sets.push_back(std::move(set));
    return sets.back();
}

std::vector<Measured> measureFrame(const Frame &f, const SpanSet &set, const Asked &asked) {
    const DataLayout &l = f.held->layout;
    std::vector<Measured> out(set.spans.size());
    for (std::size_t k = 0; k < set.spans.size(); k++) {
        Measured &m = out[k];
        m.channels.resize(static_cast<std::size_t>(l.nchan));
        for (const Span &s : set.spans[k]) {
            m.area += s.x1 - s.x0;
            const std::uint8_t *row = f.held->imageRow(f.image, static_cast<std::uint64_t>(s.y));
            if (row == nullptr) continue;
            withSampleType(l.type, [&](auto *tag) {
                using T = std::remove_pointer_t<decltype(tag)>;
                addSpan(reinterpret_cast<const T *>(row), s.x0, s.x1, l.nchan, asked, m.channels);
                return 0;
            });
        }
    }
    return out;
}

/* Frames are shared among threads: each measures whole frames. */
constexpr unsigned kMaxThreads = 16;
constexpr double kSamplesPerThread = 1 << 20;

int measureShapesCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    if (objc < 3 || objc % 2 == 0) {
        Tcl_WrongNumArgs(interp, 1, objv,
                "FRAMES SHAPES ?-saturation LEVEL? ?-median 0|1?");
        return TCL_ERROR;
    }
    std::vector<Frame> frames;
    if (parseFrameList(interp, objv[1], &frames) != TCL_OK) return TCL_ERROR;
    Tcl_Size n = 0;
    Tcl_Obj **e = nullptr;
    if (Tcl_ListObjGetElements(interp, objv[2], &n, &e) != TCL_OK) return TCL_ERROR;
    std::vector<Shape> shapes(static_cast<std::size_t>(n));
    for (Tcl_Size i = 0; i < n; i++) {
        if (parseShape(interp, e[i], &shapes[static_cast<std::size_t>(i)]) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    static const char *const names[] = {"-saturation", "-median", nullptr};
    std::vector<Tcl_Obj *> v;
    if (optionValues(interp, objc, objv, 3, names, TCL_EXACT, &v) != TCL_OK) return TCL_ERROR;
    double level = 0;
    if (v[0] && (Tcl_GetDoubleFromObj(nullptr, v[0], &level) != TCL_OK || std::isnan(level))) {
        return toolError(interp, std::string("expected a number for -saturation but got \"")
                + Tcl_GetString(v[0]) + "\"", "OPTION", "-saturation");
    }
    int withMedian = 0;
    if (v[1] && Tcl_GetBooleanFromObj(nullptr, v[1], &withMedian) != TCL_OK) {
        return toolError(interp, std::string("expected a boolean for -median but got \"")
                + Tcl_GetString(v[1]) + "\"", "OPTION", "-median");
    }
    Asked asked;
    asked.saturation = v[0] != nullptr;
    asked.level = level;
    asked.median = withMedian != 0;
    /* The spans of every frame size first, so that the threads only read. */
    std::vector<SpanSet> sets;
    std::vector<const SpanSet *> frameSpans;
    double work = 0;
    sets.reserve(frames.size()); /* never moved: frameSpans points into it */
    for (const Frame &f : frames) {
        const DataLayout &l = f.held->layout;
        frameSpans.push_back(&spansFor(sets, shapes, l.width, l.height));
        for (const auto &spans : frameSpans.back()->spans) {
            for (const Span &sp : spans) work += static_cast<double>((sp.x1 - sp.x0) * l.nchan);
        }
    }
    std::vector<std::vector<Measured>> results(frames.size());
    unsigned threads = toolThreads(kMaxThreads);
    threads = static_cast<unsigned>(std::min<double>(threads,
            std::max(1.0, work / kSamplesPerThread)));
    threads = std::min<unsigned>(threads, static_cast<unsigned>(std::max<std::size_t>(1, frames.size())));
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    auto run = [&]() {
        try {
            for (std::size_t i = next++; i < frames.size(); i = next++) {
                results[i] = measureFrame(frames[i], *frameSpans[i], asked);
            }
        } catch (const std::bad_alloc &) {
            failed = true;
        }
    };
    if (threads <= 1) {
        run();
    } else {
        std::vector<std::thread> workers;
        try {
            for (unsigned t = 0; t < threads; t++) workers.emplace_back(run);
        } catch (const std::system_error &) {
            /* Fewer threads: those that started, and this one, do it all. */
        }
        run();
        for (std::thread &w : workers) w.join();
    }
    if (failed) return toolError(interp, "not enough memory to measure", "MEMORY");
    ObjRef out(Tcl_NewListObj(0, nullptr));
    for (std::size_t i = 0; i < frames.size(); i++) {
        const SampleType type = frames[i].held->layout.type;
        Tcl_Obj *perShape = Tcl_NewListObj(0, nullptr);
        for (Measured &m : results[i]) {
            Tcl_Obj *channels = Tcl_NewListObj(0, nullptr);
            for (Sums &sums : m.channels) {
                Tcl_ListObjAppendElement(nullptr, channels, sumsDict(type, sums, asked));
            }
            Tcl_Obj *d = Tcl_NewDictObj();
            dictPut(d, "area", Tcl_NewWideIntObj(m.area));
            dictPut(d, "channels", channels);
            Tcl_ListObjAppendElement(nullptr, perShape, d);
        }
        Tcl_ListObjAppendElement(nullptr, out.get(), perShape);
    }
    Tcl_SetObjResult(interp, out.get());
    return TCL_OK;
}

/* The outline's length of a shape, in pixels. */
double perimeter(const Shape &shape) {
    const std::vector<double> &c = shape.coords;
    switch (shape.kind) {
    case Shape::Rect: return 2 * (c[2] + c[3]);
    case Shape::Oval: {
        const double a = c[2] / 2, b = c[3] / 2;
        return kPi * (3 * (a + b) - std::sqrt((3 * a + b) * (a + 3 * b)));
    }
    case Shape::Polygon: {
        double sum = 0;
        const std::size_t n = c.size() / 2;
        for (std::size_t k = 0; k < n; k++) {
            std::size_t j = (k + 1) % n;
            sum += std::hypot(c[2 * j] - c[2 * k], c[2 * j + 1] - c[2 * k + 1]);
        }
        return sum;
    }
    case Shape::Line: return std::hypot(c[2] - c[0], c[3] - c[1]);
    case Shape::Point: break;
    }
    return 0;
}

Tcl_Obj *pairObj(double a, double b) {
    Tcl_Obj *e[2] = {Tcl_NewDoubleObj(a), Tcl_NewDoubleObj(b)};
    return Tcl_NewListObj(2, e);
}

int shapeGeometryCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    if (objc != 4 && objc != 6) {
        Tcl_WrongNumArgs(interp, 1, objv, "SHAPE WIDTH HEIGHT ?-pixelsize S?");
        return TCL_ERROR;
    }
    Shape shape;
    if (parseShape(interp, objv[1], &shape) != TCL_OK) return TCL_ERROR;
    long long width = 0, height = 0;
    if (!getCount(interp, objv[2], 1LL << 40, "width", &width)
            || !getCount(interp, objv[3], 1LL << 40, "height", &height)) {
        return TCL_ERROR;
    }
    double size = 1;
    if (objc == 6) {
        if (std::string(Tcl_GetString(objv[4])) != "-pixelsize") {
            return toolError(interp, std::string("bad option \"") + Tcl_GetString(objv[4])
                    + "\": must be -pixelsize", "OPTION", Tcl_GetString(objv[4]));
        }
        if (Tcl_GetDoubleFromObj(nullptr, objv[5], &size) != TCL_OK || !(size > 0)
                || !std::isfinite(size)) {
            return toolError(interp, std::string("expected a pixel size above 0 but got \"")
                    + Tcl_GetString(objv[5]) + "\"", "OPTION", "-pixelsize");
        }
    }
    std::vector<Span> spans = shapeSpans(shape, width, height);
    double pixels = 0, sx = 0, sy = 0;
    long long x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    for (const Span &s : spans) {
        const double n = static_cast<double>(s.x1 - s.x0);
        /* The centres x0 + 0.5 .. x1 - 0.5 sum to n times their middle. */
        sx += n * (static_cast<double>(s.x0 + s.x1) / 2);
        sy += n * (static_cast<double>(s.y) + 0.5);
        if (pixels == 0) {
            x0 = s.x0, x1 = s.x1, y0 = s.y, y1 = s.y + 1;
        } else {
            x0 = std::min(x0, s.x0), x1 = std::max(x1, s.x1);
            y0 = std::min(y0, s.y), y1 = std::max(y1, s.y + 1);
        }
        pixels += n;
    }
    Tcl_Obj *d = Tcl_NewDictObj();
    dictPut(d, "pixels", Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(pixels)));
    dictPut(d, "area", Tcl_NewDoubleObj(pixels * size * size));
    dictPut(d, "centroid", pixels > 0 ? pairObj(sx / pixels * size, sy / pixels * size)
            : pairObj(kNaN, kNaN));
    Tcl_Obj *box[4] = {Tcl_NewDoubleObj(static_cast<double>(x0) * size),
            Tcl_NewDoubleObj(static_cast<double>(y0) * size),
            Tcl_NewDoubleObj(static_cast<double>(x1 - x0) * size),
            Tcl_NewDoubleObj(static_cast<double>(y1 - y0) * size)};
    dictPut(d, "bbox", Tcl_NewListObj(4, box));
    dictPut(d, "perimeter", Tcl_NewDoubleObj(perimeter(shape) * size));
    if (shape.kind == Shape::Line) {
        const std::vector<double> &c = shape.coords;
        dictPut(d, "length", Tcl_NewDoubleObj(perimeter(shape) * size));
        dictPut(d, "angle", Tcl_NewDoubleObj(std::atan2(c[1] - c[3], c[2] - c[0]) * 180 / kPi));
    }
    Tcl_SetObjResult(interp, d);
    return TCL_OK;
}

} // namespace

void createRoiCommands(Tcl_Interp *interp) {
    createToolCommand<measureShapesCmd>(interp, "::quorix::tools::measureshapes");
    createToolCommand<shapeGeometryCmd>(interp, "::quorix::tools::shapegeometry");
}
