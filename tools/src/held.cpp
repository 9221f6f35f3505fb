/*
 * held.cpp --
 *
 *	Held images: loading, and the subcommands other than put and export:
 *	info, sample, stats, histogram, percentile, profile, writeraw, close.
 */

#include "held.h"
#include "shapes.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "base_api.h"
#include "bins.h"
#include "commands.h"
#include "header.h"
#include "optionwords.h"
#include "records.h"
#include "values.h"

namespace {

/* Most bins a histogram has. */
constexpr long long kMaxBins = 1 << 20;

/* Bytes read per request when loading. */
constexpr std::size_t kLoadChunk = 16u << 20;

std::string quoted(const std::string &s) { return "\"" + s + "\""; }

int memoryError(Tcl_Interp *interp, const std::string &name,
        std::uint64_t bytes) {
    return toolError(interp, "not enough memory to hold " + quoted(name)
            + " (" + std::to_string(bytes) + " bytes)", "MEMORY");
}

/*
 * The option names of the subcommands, each list ending in a null.  Tcl
 * keeps a pointer to the table in a word's internal form and trusts it
 * when it sees that pointer again, so the tables are constant and live as
 * long as the library: shared by every interpreter and thread, read only.
 */
const char *const kImageOption[] = {"-image", nullptr};
// The order of the names fixes the indices in the vector that optionValues fills: here v[0] is
// -image, v[1] -region and v[2] -percentiles, and an entry is null when its option is absent.
// Adding or moving a name means changing the command that reads the vector.
const char *const kStatsOptions[] = {"-image", "-region", "-percentiles", nullptr};
const char *const kPercentileOptions[] = {"-channel", "-image", "-region", nullptr};
const char *const kHistogramOptions[] = {"-bins", "-range", "-image", "-region", "-shape",
        nullptr};

/*
 * The stored rows [s0, s1) that hold the rows of rect and that the data
 * holds: rows beyond the data are never visited, however many a header
 * claims.
 */
void presentRows(const HeldImage &held, std::uint64_t image, const Rect &r,
        long long *s0, long long *s1) {
    const DataLayout &l = held.layout;
    // A region is given from the top of the image. For data stored bottom up its last row comes
    // first: with height 100, y 10 and h 20 the stored rows are 70 to 89. If the data holds 80
    // rows, s1 is cut to 80; if it holds 50, s1 falls below s0, which callers must treat as no
    // rows.
    long long a = l.scanOrder == SCAN_TOP_DOWN ? r.y : l.height - r.y - r.h;
    long long have = image < held.rows.size() ? static_cast<long long>(held.rows[image]) : 0;
    *s0 = a;
    *s1 = std::min(a + r.h, have);
}

/* Feeds the samples of rect of image i to the statistics, pass by pass. */
void feedRect(const HeldImage &held, std::uint64_t image, const Rect &r,
        Statistics &stats, bool pooled) {
    const DataLayout &l = held.layout;
    std::size_t first = static_cast<std::size_t>(r.x) * l.nchan * l.sampleSize;
    // Pooled statistics are built with one channel, so each sample counts as a pixel there: 100
    // RGB pixels are passed as 300. The flag must agree with the channel count that the Statistics
    // object was made with.
    std::size_t pixels = static_cast<std::size_t>(r.w) * (pooled ? l.nchan : 1);
    long long s0, s1;
    presentRows(held, image, r, &s0, &s1);
    /*
     * Stored rows in stored order: the order in which a file is streamed.
     * Whole rows lie back to back and go as one span.
     */
    bool whole = r.x == 0 && r.w == l.width;
    do {
        // One call for the whole span replaces a call per row. The test of s0 against s1 also
        // keeps a negative row count out of the size_t product.
        if (whole && s0 < s1) {
            stats.add(held.storedRow(image, static_cast<std::uint64_t>(s0)),
                    pixels * static_cast<std::size_t>(s1 - s0));
            // In a do-while loop this jumps to the condition, so nextPass is still asked and the
            // rows are fed again when another pass is needed.
            continue;
        }
        for (long long s = s0; s < s1; s++) {
            stats.add(held.storedRow(image, static_cast<std::uint64_t>(s)) + first, pixels);
        }
    } while (stats.nextPass());
}

Rect wholeImage(const DataLayout &l) {
    return Rect{0, 0, l.width, l.height};
}

/* The common options -image and -region. */
int imageAndRegion(Tcl_Interp *interp, const HeldImage &held,
        Tcl_Obj *imageObj, Tcl_Obj *regionObj, std::uint64_t *image,
        Rect *rect) {
    *image = 0;
    *rect = wholeImage(held.layout);
    // The defaults above, image 0 and the whole image, stand when an option is absent, so callers
    // need not set them.
    if (imageObj != nullptr && parseImageIndex(interp, imageObj, held, image) != TCL_OK) {
        return TCL_ERROR;
    }
    if (regionObj != nullptr && parseRegion(interp, regionObj, held.layout, rect) != TCL_OK) {
        return TCL_ERROR;
    }
    return TCL_OK;
}

} // namespace

// Accepts 0 to limit - 1 and leaves v untouched on failure. The null interpreter keeps Tcl's own
// message out, so the one built here can name the axis and the range: for a width of 640 it says 0
// to 639.
int parseCoordinate(Tcl_Interp *interp, Tcl_Obj *obj, long long limit,
        const char *axis, long long *v) {
    Tcl_WideInt w = 0;
    if (Tcl_GetWideIntFromObj(nullptr, obj, &w) != TCL_OK || w < 0 || w >= limit) {
        return toolError(interp, std::string("invalid ") + axis
                + " coordinate \"" + Tcl_GetString(obj)
                + "\": should be an integer from 0 to " + std::to_string(limit - 1),
                "COORDINATE", axis);
    }
    *v = w;
    return TCL_OK;
}

namespace {

Tcl_Obj *pixelValues(const HeldImage &held, std::uint64_t image, long long x,
        long long y) {
    const DataLayout &l = held.layout;
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    const std::uint8_t *row = held.imageRow(image, static_cast<std::uint64_t>(y));
    if (row == nullptr) return list;
    for (int c = 0; c < l.nchan; c++) {
        // Samples are interleaved: for x = 5 in three-channel data the values are at 15, 16 and
        // 17.
        Tcl_ListObjAppendElement(nullptr, list, sampleObj(l.type,
                sampleValue(l.type, row, static_cast<std::size_t>(x) * l.nchan + c)));
    }
    return list;
}

int cmdInfo(Tcl_Interp *interp, HeldImage &held, int objc, Tcl_Obj *const objv[]) {
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 2, objv, "");
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, layoutDict(held.name, held.layout));
    return TCL_OK;
}

int cmdSample(Tcl_Interp *interp, HeldImage &held, int objc, Tcl_Obj *const objv[]) {
    if (objc < 4) {
        Tcl_WrongNumArgs(interp, 2, objv, "X Y ?-image N?");
        return TCL_ERROR;
    }
    std::vector<Tcl_Obj *> v;
    std::uint64_t image = 0;
    long long x, y;
    if (parseCoordinate(interp, objv[2], held.layout.width, "x", &x) != TCL_OK
            || parseCoordinate(interp, objv[3], held.layout.height, "y", &y) != TCL_OK
            || optionValues(interp, objc, objv, 4, kImageOption, 0, &v) != TCL_OK
            || (v[0] && parseImageIndex(interp, v[0], held, &image) != TCL_OK)) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, pixelValues(held, image, x, y));
    return TCL_OK;
}

int cmdStats(Tcl_Interp *interp, HeldImage &held, int objc, Tcl_Obj *const objv[]) {
    std::vector<Tcl_Obj *> v;
    std::uint64_t image;
    Rect rect;
    // Stands unless -percentiles replaces it. The same list goes to Statistics and to
    // statsListObj, so that results and percentiles stay matched.
    std::vector<Percentile> ps = defaultPercentiles();
    if (optionValues(interp, objc, objv, 2, kStatsOptions, 0, &v) != TCL_OK
            || imageAndRegion(interp, held, v[0], v[1], &image, &rect) != TCL_OK
            || (v[2] && parsePercentileList(interp, v[2], &ps) != TCL_OK)) {
        return TCL_ERROR;
    }
    Statistics stats(held.layout.type, held.layout.nchan, ps);
    feedRect(held, image, rect, stats, false);
    Tcl_SetObjResult(interp, statsListObj(held.layout.type, stats.results(), ps));
    return TCL_OK;
}

int cmdPercentile(Tcl_Interp *interp, HeldImage &held, int objc, Tcl_Obj *const objv[]) {
    if (objc < 3) {
        Tcl_WrongNumArgs(interp, 2, objv, "PLIST ?-channel C|all? ?-image N? ?-region R?");
        return TCL_ERROR;
    }
    std::vector<Tcl_Obj *> v;
    std::uint64_t image;
    Rect rect;
    std::vector<Percentile> ps;
    if (parsePercentileList(interp, objv[2], &ps) != TCL_OK
            || optionValues(interp, objc, objv, 3, kPercentileOptions, 0, &v) != TCL_OK
            || imageAndRegion(interp, held, v[1], v[2], &image, &rect) != TCL_OK) {
        return TCL_ERROR;
    }
    // -1 stands for the channels taken together, which is also what an absent -channel means.
    long long channel = -1;
    if (v[0] && std::strcmp(Tcl_GetString(v[0]), "all") != 0
            && !getIndex(interp, v[0], held.layout.nchan - 1, "channel", &channel)) {
        return TCL_ERROR;
    }
    bool pooled = channel < 0;
    // Pooling treats the interleaved samples as one channel. Otherwise the channels are measured
    // side by side in the same passes, and the wanted one is picked from the results below.
    Statistics stats(held.layout.type, pooled ? 1 : held.layout.nchan, ps);
    feedRect(held, image, rect, stats, pooled);
    std::vector<ChannelStats> r = stats.results();
    const ChannelStats &s = r[pooled ? 0 : static_cast<std::size_t>(channel)];
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    for (double p : s.percentiles) {
        Tcl_ListObjAppendElement(nullptr, list, sampleObj(held.layout.type, p));
    }
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
}

/*
 * Counts of each channel's finite samples in bins over lo[c]..hi[c], in
 * one pass over the rows; a channel whose lo is not a number counts none.
 */
/* The bins of each channel over lo[c]..hi[c] (none where lo is not a number). */
class ChannelBins {
public:
    ChannelBins(int nchan, const double *lo, const double *hi,
            std::vector<std::vector<Tcl_WideInt>> &counts)
        : nchan_(nchan), lo_(lo), hi_(hi), counts_(counts) {
        for (int c = 0; c < nchan; c++) {
            // False for NaN as well as for an inverted range. The 0.0 edges are then placeholders
            // to construct BinEdges with: count tests against lo_ and hi_ themselves and no sample
            // passes, so they are not used.
            bool numbers = lo[c] <= hi[c];
            // The number of bins is taken from the first channel, so counts must have at least one
            // channel and its vectors must be of one length.
            edges_.emplace_back(numbers ? lo[c] : 0.0, numbers ? hi[c] : 0.0, counts[0].size());
        }
    }
    /* Counts the samples of pixels x0..x1 of a row that lie in their range. */
    template <class T>
    void count(const T *row, long long x0, long long x1) {
        for (long long x = x0; x < x1; x++) {
            for (int c = 0; c < nchan_; c++) {
                double v = static_cast<double>(row[x * nchan_ + c]);
                /* not a number, or outside (never inside a NaN range) */
                if (!(v >= lo_[c] && v <= hi_[c])) continue;
                // Both ends of the range pass the test above, so v may equal hi_[c] here. The bin
                // index is used without a further check.
                counts_[c][edges_[c].bin(v)]++;
            }
        }
    }

private:
    int nchan_;
    // Borrowed from the caller, as counts_ is; they must outlive the object.
    const double *lo_, *hi_;
    std::vector<std::vector<Tcl_WideInt>> &counts_;
    std::vector<BinEdges> edges_;
};

template <class T>
void countBins(const HeldImage &held, std::uint64_t image, const Rect &r,
        const double *lo, const double *hi,
        std::vector<std::vector<Tcl_WideInt>> &counts) {
    ChannelBins bins(held.layout.nchan, lo, hi, counts);
    long long s0, s1;
    presentRows(held, image, r, &s0, &s1);
    for (long long s = s0; s < s1; s++) {
        // T must be the type that the layout names; withSampleType in cmdHistogram picks it. Going
        // in stored order is enough, since the counts do not depend on the order of the rows.
        bins.count(reinterpret_cast<const T *>(
                held.storedRow(image, static_cast<std::uint64_t>(s))), r.x, r.x + r.w);
    }
}

/* The same counts over the pixels of spans (a shape's) in image rows. */
template <class T>
void countSpans(const HeldImage &held, std::uint64_t image, const std::vector<Span> &spans,
        const double *lo, const double *hi,
        std::vector<std::vector<Tcl_WideInt>> &counts) {
    ChannelBins bins(held.layout.nchan, lo, hi, counts);
    for (const Span &sp : spans) {
        const T *row = reinterpret_cast<const T *>(
                held.imageRow(image, static_cast<std::uint64_t>(sp.y)));
        // Spans are in image rows, so the row is found with imageRow and not storedRow. Rows that
        // the data lacks add nothing to the counts. x1 is exclusive.
        if (row != nullptr) bins.count(row, sp.x0, sp.x1);
    }
}

int cmdHistogram(Tcl_Interp *interp, HeldImage &held, int objc, Tcl_Obj *const objv[]) {
    std::vector<Tcl_Obj *> v;
    std::uint64_t image;
    Rect rect;
    if (optionValues(interp, objc, objv, 2, kHistogramOptions, 0, &v) != TCL_OK
            || imageAndRegion(interp, held, v[2], v[3], &image, &rect) != TCL_OK) {
        return TCL_ERROR;
    }
    /* -shape: the pixels of a selection instead of a rectangle. */
    Shape shape;
    std::vector<Span> spans;
    if (v[4] != nullptr) {
        if (v[3] != nullptr) {
            return toolError(interp, "histogram takes -region or -shape, not both", "USAGE");
        }
        if (parseShape(interp, v[4], &shape) != TCL_OK) return TCL_ERROR;
        spans = shapeSpans(shape, held.layout.width, held.layout.height);
    }
    long long bins = 256;
    if (v[0] && !getCount(interp, v[0], kMaxBins, "bin count", &bins)) {
        return TCL_ERROR;
    }
    bool given = v[1] != nullptr;
    double lo = 0, hi = 0;
    if (given) {
        Tcl_Size n = 0;
        Tcl_Obj **e = nullptr;
        // One range for the channels in common. LO equal to HI is accepted; infinities and NaN are
        // refused, since no finite bins can be cut from them.
        if (Tcl_ListObjGetElements(nullptr, v[1], &n, &e) != TCL_OK || n != 2
                || Tcl_GetDoubleFromObj(nullptr, e[0], &lo) != TCL_OK
                || Tcl_GetDoubleFromObj(nullptr, e[1], &hi) != TCL_OK
                || !std::isfinite(lo) || !std::isfinite(hi) || hi < lo) {
            return toolError(interp, std::string("invalid range \"") + Tcl_GetString(v[1])
                    + "\": should be {LO HI} with LO at most HI", "VALUE", "range");
        }
    }
    std::vector<ChannelStats> st;
    if (!given) {
        Statistics stats(held.layout.type, held.layout.nchan, {});
        if (v[4] == nullptr) {
            feedRect(held, image, rect, stats, false);
        } else {
            const std::size_t pixelBytes = static_cast<std::size_t>(held.layout.nchan)
                    * held.layout.sampleSize;
            // The same loop over passes as in feedRect, fed by spans: they must be replayed in
            // full whenever nextPass asks for another pass.
            do {
                for (const Span &sp : spans) {
                    const std::uint8_t *row = held.imageRow(image, static_cast<std::uint64_t>(sp.y));
                    if (row == nullptr) continue;
                    // The offset is in bytes and the length in pixels: with three channels of 4
                    // bytes, a span from x0 = 10 starts 10 * 12 = 120 bytes into the row.
                    stats.add(row + static_cast<std::size_t>(sp.x0) * pixelBytes,
                            static_cast<std::size_t>(sp.x1 - sp.x0));
                }
            } while (stats.nextPass());
        }
        st = stats.results();
    }
    const DataLayout &l = held.layout;
    // Fixed arrays, so the layout must not have more than kMaxChannels channels.
    double los[kMaxChannels], his[kMaxChannels];
    for (int c = 0; c < l.nchan; c++) {
        // Without -range the channels are binned over their own ranges, so bin k of one channel
        // need not cover the same values as bin k of another.
        los[c] = given ? lo : st[c].min;
        his[c] = given ? hi : st[c].max;
    }
    std::vector<std::vector<Tcl_WideInt>> counts(static_cast<std::size_t>(l.nchan),
            std::vector<Tcl_WideInt>(static_cast<std::size_t>(bins)));
    // The tag is a pointer of which the type alone is used: it turns the run-time sample type into
    // T, so that the counting loops are compiled per type.
    withSampleType(l.type, [&](auto *tag) {
        using T = std::remove_pointer_t<decltype(tag)>;
        if (v[4] == nullptr) {
            countBins<T>(held, image, rect, los, his, counts);
        } else {
            countSpans<T>(held, image, spans, los, his, counts);
        }
    });
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    for (int c = 0; c < l.nchan; c++) {
        double clo = los[c], chi = his[c];
        Tcl_Obj *d = Tcl_NewDictObj();
        // A measured bound is a value of the data and is shown as its sample type is; a given
        // bound is the caller's number and stays a double.
        dictPut(d, "lo", given ? Tcl_NewDoubleObj(clo) : sampleObj(l.type, clo));
        dictPut(d, "hi", given ? Tcl_NewDoubleObj(chi) : sampleObj(l.type, chi));
        Tcl_Obj *cl = Tcl_NewListObj(0, nullptr);
        for (Tcl_WideInt n : counts[c]) Tcl_ListObjAppendElement(nullptr, cl, Tcl_NewWideIntObj(n));
        dictPut(d, "counts", cl);
        Tcl_ListObjAppendElement(nullptr, list, d);
    }
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
}

int cmdProfile(Tcl_Interp *interp, HeldImage &held, int objc, Tcl_Obj *const objv[]) {
    if (objc < 6) {
        Tcl_WrongNumArgs(interp, 2, objv, "X0 Y0 X1 Y1 ?-image N?");
        return TCL_ERROR;
    }
    const DataLayout &l = held.layout;
    long long x0, y0, x1, y1;
    std::vector<Tcl_Obj *> v;
    std::uint64_t image = 0;
    if (parseCoordinate(interp, objv[2], l.width, "x", &x0) != TCL_OK
            || parseCoordinate(interp, objv[3], l.height, "y", &y0) != TCL_OK
            || parseCoordinate(interp, objv[4], l.width, "x", &x1) != TCL_OK
            || parseCoordinate(interp, objv[5], l.height, "y", &y1) != TCL_OK
            || optionValues(interp, objc, objv, 6, kImageOption, 0, &v) != TCL_OK
            || (v[0] && parseImageIndex(interp, v[0], held, &image) != TCL_OK)) {
        return TCL_ERROR;
    }
    // The longer axis sets the number of steps, so neighbouring points lie at most one pixel apart
    // on either axis, and both ends are included. From (0,0) to (4,2) there are 4 steps and 5
    // points, with y = 0, 1, 1, 2, 2, as llround takes halves away from zero.
    long long steps = std::max(std::llabs(x1 - x0), std::llabs(y1 - y0));
    std::vector<Tcl_Obj *> lists(static_cast<std::size_t>(l.nchan));
    for (auto &p : lists) p = Tcl_NewListObj(0, nullptr);
    for (long long i = 0; i <= steps; i++) {
        long long x = x0, y = y0;
        // Equal ends give steps = 0: the guard avoids dividing by it, and the profile is a single
        // point.
        if (steps > 0) {
            x = x0 + static_cast<long long>(std::llround(
                    static_cast<double>(i * (x1 - x0)) / static_cast<double>(steps)));
            y = y0 + static_cast<long long>(std::llround(
                    static_cast<double>(i * (y1 - y0)) / static_cast<double>(steps)));
        }
        const std::uint8_t *row = held.imageRow(image, static_cast<std::uint64_t>(y));
        for (int c = 0; c < l.nchan; c++) {
            // An empty value holds the place of a missing row, so the channel lists keep the same
            // length and position i stays the point of step i.
            Tcl_Obj *value = row == nullptr ? Tcl_NewObj()
                    : sampleObj(l.type, sampleValue(l.type, row,
                            static_cast<std::size_t>(x) * l.nchan + c));
            Tcl_ListObjAppendElement(nullptr, lists[c], value);
        }
    }
    Tcl_SetObjResult(interp, Tcl_NewListObj(l.nchan, lists.data()));
    return TCL_OK;
}

/* Writes the image as a RAW file of float samples, rows top-down. */
int cmdWriteRaw(Tcl_Interp *interp, HeldImage &held, int objc, Tcl_Obj *const objv[]) {
    if (objc < 3) {
        Tcl_WrongNumArgs(interp, 2, objv, "PATH ?-image N?");
        return TCL_ERROR;
    }
    std::vector<Tcl_Obj *> v;
    std::uint64_t image = 0;
    if (optionValues(interp, objc, objv, 3, kImageOption, 0, &v) != TCL_OK
            || (v[0] && parseImageIndex(interp, v[0], held, &image) != TCL_OK)) {
        return TCL_ERROR;
    }
    const DataLayout &l = held.layout;
    std::string path = Tcl_GetString(objv[2]);
    // Tested before the file is opened, so data with an unsuitable channel count does not create
    // or truncate it.
    if (l.nchan != 1 && l.nchan != 3) {
        return toolError(interp, "cannot write " + quoted(path) + ": a RAW file holds"
                " 1 or 3 channels, not " + std::to_string(l.nchan), "WRITE", "CHANNELS");
    }
    Tcl_Channel chan = Quorix_OpenOutputChannel(interp, path.c_str(), 0666);
    if (chan == nullptr) {
        return toolError(interp, "cannot write " + quoted(path) + ": "
                + Tcl_ErrnoMsg(Tcl_GetErrno()), "WRITE", Tcl_ErrnoId());
    }
    DataHandle handle{};
    handle.data = chan;
    handle.mode = HANDLE_MODE_CHANNEL;
    // The header is made for float samples whatever the held type is, because the rows below are
    // converted to float.
    const std::string header = rawHeaderFor(l, PIXEL_FLOAT);
    bool ok = writeFully(&handle, header.data(), header.size());
    std::vector<float> row(l.rowSamples);
    // Goes by image rows, so data stored bottom up comes out top down. A failed write ends the
    // loop through ok.
    for (long long y = 0; ok && y < l.height; y++) {
        const std::uint8_t *src = held.imageRow(image, static_cast<std::uint64_t>(y));
        if (src == nullptr) {
            // Rows that the data lacks are written as NaN, so the file still gets the full height
            // of the layout.
            std::fill(row.begin(), row.end(), std::numeric_limits<float>::quiet_NaN());
        } else {
            samplesToFloat(l.type, src, row.size(), row.data());
        }
        ok = writeFully(&handle, row.data(), row.size() * sizeof(float));
    }
    // Kept now, because Tcl_Close may change errno. Closing is done whatever happened and can fail
    // by itself when it flushes buffered data, but an earlier write error keeps precedence.
    int err = ok ? 0 : Tcl_GetErrno();
    if (Tcl_Close(nullptr, chan) != TCL_OK && ok) {
        ok = false;
        err = Tcl_GetErrno();
    }
    if (!ok) {
        Tcl_SetErrno(err);
        std::string msg = Tcl_ErrnoMsg(err);
        return toolError(interp, "cannot write " + quoted(path) + ": " + msg,
                "WRITE", Tcl_ErrnoId());
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

int heldCommand(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    auto *held = static_cast<HeldImage *>(cd);
    static const char *const subs[] = {"info", "put", "sample", "stats",
        "histogram", "percentile", "profile", "writeraw", "export", "close", nullptr};
    // Must follow the order of subs, since the index found there is switched on. CLOSE is handled
    // by the default branch.
    enum { INFO, PUT, SAMPLE, STATS, HISTOGRAM, PERCENTILE, PROFILE, WRITERAW, EXPORT, CLOSE };
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "subcommand ?arg ...?");
        return TCL_ERROR;
    }
    int index = 0;
    if (Tcl_GetIndexFromObj(interp, objv[1], subs, "subcommand", 0, &index) != TCL_OK) {
        return TCL_ERROR;
    }
    switch (index) {
    case INFO: return cmdInfo(interp, *held, objc, objv);
    case PUT: return heldPut(interp, *held, objc, objv);
    case SAMPLE: return cmdSample(interp, *held, objc, objv);
    case STATS: return cmdStats(interp, *held, objc, objv);
    case HISTOGRAM: return cmdHistogram(interp, *held, objc, objv);
    case PERCENTILE: return cmdPercentile(interp, *held, objc, objv);
    case PROFILE: return cmdProfile(interp, *held, objc, objv);
    case WRITERAW: return cmdWriteRaw(interp, *held, objc, objv);
    case EXPORT: return heldExport(interp, *held, objc, objv);
    default:
        if (objc != 2) {
            Tcl_WrongNumArgs(interp, 2, objv, "");
            return TCL_ERROR;
        }
        // Deleting the command runs deleteHeld, which frees held, so nothing after this line may
        // touch it. The command is looked up by the word it was called with, so a renamed handle
        // can be closed too.
        Tcl_DeleteCommandFromToken(interp, Tcl_GetCommandFromObj(interp, objv[0]));
        return TCL_OK;
    }
}

/* The subcommands allocate and may run out of memory: an error, never a crash. */
Tcl_ObjCmdProc *const kHeldProc = guardedCommand<heldCommand>;

// Tcl calls this when the command goes: by close, by renaming it away or with the interpreter. The
// image's lifetime is thereby that of its command.
void deleteHeld(ClientData cd) {
    delete static_cast<HeldImage *>(cd);
}

/* Measured range of one image, as the format measures it while reading. */
ChannelRange measure(const HeldImage &held, std::uint64_t image) {
    const DataLayout &l = held.layout;
    // Returned as it stands when the image has no rows.
    ChannelRange range = emptyRange();
    std::vector<float> tmp;
    int pixelType = formatPixelType(l.type);
    if (pixelType < 0 && image < held.rows.size() && held.rows[image] > 0) {
        tmp.resize(l.rowSamples);
    }
    std::uint64_t rows = image < held.rows.size() ? held.rows[image] : 0;
    if (pixelType >= 0 && rows > 0) {
        /* the rows of an image lie back to back: measured in one call */
        const std::uint8_t *first = held.storedRow(image, 0);
        // The rows have no padding between them, so width times rows pixels can be measured as if
        // they were one long row.
        std::size_t pixels = static_cast<std::size_t>(l.width) * static_cast<std::size_t>(rows);
        switch (pixelType) {
        case PIXEL_FLOAT:
            measureFloatRow(reinterpret_cast<const float *>(first), pixels, l.nchan, &range);
            break;
        case PIXEL_SHORT:
            measureShortRow(reinterpret_cast<const std::uint16_t *>(first), pixels, l.nchan,
                    &range);
            break;
        default:
            measureByteRow(first, pixels, l.nchan, &range);
            break;
        }
        return range;
    }
    /* other types: each row as float samples, as put maps them */
    for (std::uint64_t r = 0; r < rows; r++) {
        samplesToFloat(l.type, held.storedRow(image, r), l.rowSamples, tmp.data());
        measureFloatRow(tmp.data(), static_cast<std::size_t>(l.width), l.nchan, &range);
    }
    return range;
}

/*
 * The number of the last held image made in an interpreter: its own, kept
 * with it, so that interpreters in different threads share nothing.
 */
constexpr const char *kCounterKey = "quorix::tools held counter";

void freeCounter(ClientData cd, Tcl_Interp *) {
    delete static_cast<unsigned long *>(cd);
}

// Makes the counter at 0 on first use and hands out a reference, so that the caller's increment is
// kept. The reference is good while the interpreter lives, since freeCounter runs when it is
// deleted.
unsigned long &heldCounter(Tcl_Interp *interp) {
    auto *counter = static_cast<unsigned long *>(Tcl_GetAssocData(interp, kCounterKey, nullptr));
    if (counter == nullptr) {
        counter = new unsigned long(0);
        Tcl_SetAssocData(interp, kCounterKey, freeCounter, counter);
    }
    return *counter;
}

} // namespace

const ChannelRange &HeldImage::measuredRange(std::uint64_t i) {
    // An image without data has no entry here, as loadHeld makes entries just for images that
    // begin within the data.
    if (i >= measured.size()) return noData;
    // Measured on first request and kept, so later calls do not read the samples again. The held
    // samples must not change after that, or the kept range would no longer match them.
    if (!measured[i]) measured[i] = measure(*this, i);
    return *measured[i];
}

int loadHeld(Tcl_Interp *interp, Source &source, HeldImage *held) {
    const DataLayout &l = held->layout;
    std::uint64_t total = 0;
    /* Entries only for the images that begin within the data. */
    std::uint64_t present = 0;
    while (present < l.images && l.imageStart(present) < l.foundBytes) present++;
    // A header may claim far more images than the file holds, so the vectors are sized by those
    // found and not by l.images.
    std::size_t images = static_cast<std::size_t>(present);
    held->rows.assign(images, 0);
    held->imageOffset.assign(images, 0);
    held->measured.assign(images, std::nullopt);
    for (std::size_t i = 0; i < images; i++) {
        held->rows[i] = l.rowsPresent(i);
        // Images are packed one after another, without the file's gaps: with 100 rows of 400 bytes
        // in image 0, image 1 starts at byte 40000 in memory, wherever it starts in the file.
        held->imageOffset[i] = total;
        total += held->rows[i] * l.rowBytes;
    }
    // total has 64 bits and may not fit size_t, so it is tested before malloc converts it.
    if (total > std::numeric_limits<std::size_t>::max() - 16) {
        return memoryError(interp, held->name, total);
    }
    // malloc(0) may return null, so at least one byte is asked for and null then means failure.
    // Memory from malloc must be released with free, not delete.
    held->data.reset(static_cast<std::uint8_t *>(std::malloc(total ? total : 1)));
    if (!held->data) return memoryError(interp, held->name, total);
    // Ends at the first image without a whole row. The start of an image is sought anew, since the
    // file may have a gap between images.
    for (std::size_t i = 0; i < images && held->rows[i] > 0; i++) {
        std::uint64_t bytes = held->rows[i] * l.rowBytes;
        if (!source.seek(l.imageStart(i))) {
            return toolError(interp, "cannot read " + quoted(held->name)
                    + ": cannot seek in the file", "READ");
        }
        std::uint8_t *out = held->data.get() + held->imageOffset[i];
        for (std::uint64_t done = 0; done < bytes;) {
            std::size_t want = static_cast<std::size_t>(
                    std::min<std::uint64_t>(kLoadChunk, bytes - done));
            std::size_t got = source.read(out + done, want);
            // Chunks can be swapped one by one because kLoadChunk, 16 MiB, is a multiple of sample
            // sizes of 1, 2, 4 and 8 bytes, so no such sample straddles two full chunks. After a
            // short read the bytes of a cut sample stay unswapped, but they lie in a row that is
            // dropped below.
            if (l.needSwap) reverseSampleBytes(out + done, got / l.sampleSize, l.sampleSize);
            done += got;
            if (got < want) {
                /* The file shrank under us: keep the whole rows that came. */
                std::uint64_t rows = done / l.rowBytes;
                // With rows of 400 bytes, 1000 bytes read give 1000 / 400 = 2 rows, and the rest
                // is ignored. Later images get 0 rows while the offsets stay as planned, and the
                // load still counts as a success.
                held->rows[i] = rows;
                for (std::size_t j = i + 1; j < images; j++) held->rows[j] = 0;
                return TCL_OK;
            }
        }
    }
    return TCL_OK;
}

int createHeldCommand(Tcl_Interp *interp, std::unique_ptr<HeldImage> held) {
    char name[64];
    unsigned long &counter = heldCounter(interp);
    // Skips names that are taken, for example by a command that a script created. The longest
    // name, 21 characters and 20 digits, fits the buffer.
    do {
        std::snprintf(name, sizeof name, "::quorix::tools::held%lu", ++counter);
    } while (Tcl_FindCommand(interp, name, nullptr, 0) != nullptr);
    // Ownership passes from the unique_ptr to the command, whose deletion frees the image. The
    // command must be registered with kHeldProc, as findHeld knows handles by it.
    Tcl_CreateObjCommand(interp, name, kHeldProc, held.release(), deleteHeld);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(name, -1));
    return TCL_OK;
}

HeldImage *findHeld(Tcl_Interp *interp, Tcl_Obj *obj) {
    Tcl_CmdInfo info;
    // The procedure and not the name marks a held image, so renamed handles work, and other
    // commands are refused before objClientData is cast.
    if (Tcl_GetCommandInfo(interp, Tcl_GetString(obj), &info) == 0
            || info.objProc != kHeldProc) {
        toolError(interp, std::string("\"") + Tcl_GetString(obj)
                + "\" is no held image", "VALUE", "handle");
        return nullptr;
    }
    // The pointer still belongs to the command and is valid until that is deleted.
    return static_cast<HeldImage *>(info.objClientData);
}

int parseRegion(Tcl_Interp *interp, Tcl_Obj *obj, const DataLayout &l, Rect *r) {
    Tcl_Size n = 0;
    Tcl_Obj **e = nullptr;
    Tcl_WideInt v[4] = {};
    bool ok = Tcl_ListObjGetElements(nullptr, obj, &n, &e) == TCL_OK && n == 4;
    for (int i = 0; ok && i < 4; i++) {
        // With numbers below 2^40 in size, the sums of position and length below cannot overflow
        // 64 bits.
        ok = Tcl_GetWideIntFromObj(nullptr, e[i], &v[i]) == TCL_OK
                && v[i] > -(1LL << 40) && v[i] < (1LL << 40);
    }
    if (!ok || v[2] < 0 || v[3] < 0) {
        return toolError(interp, std::string("invalid region \"") + Tcl_GetString(obj)
                + "\": should be {x y width height}", "VALUE", "region");
    }
    // Clips the region to the image: {-10 5 30 20} in an image 640 wide gives x0 = 0 and x1 = 20,
    // so 20 columns. One wholly outside, such as x = 700 with width 50, gives 640 - 700 = -60,
    // raised to 0: an empty rectangle and not an error.
    long long x0 = std::max<long long>(v[0], 0), y0 = std::max<long long>(v[1], 0);
    long long x1 = std::min<long long>(v[0] + v[2], l.width);
    long long y1 = std::min<long long>(v[1] + v[3], l.height);
    *r = Rect{x0, y0, std::max<long long>(x1 - x0, 0), std::max<long long>(y1 - y0, 0)};
    return TCL_OK;
}

int parseImageIndex(Tcl_Interp *interp, Tcl_Obj *obj, const HeldImage &held,
        std::uint64_t *image) {
    long long v = 0;
    // The limit is the layout's image count, not the number of images with data, so an image
    // beyond the end of a short file is accepted. It has no rows, and code that reads it must
    // allow for that.
    if (!getIndex(interp, obj, static_cast<long long>(held.layout.images) - 1,
            "image", &v)) {
        return TCL_ERROR;
    }
    *image = static_cast<std::uint64_t>(v);
    return TCL_OK;
}

Tcl_Obj *layoutDict(const std::string &name, const DataLayout &l) {
    Tcl_Obj *d = Tcl_NewDictObj();
    int pixelType = formatPixelType(l.type);
    dictPut(d, "file", Tcl_NewStringObj(name.c_str(), -1));
    dictPut(d, "header", Tcl_NewIntObj(l.header));
    dictPut(d, "width", Tcl_NewIntObj(l.width));
    dictPut(d, "height", Tcl_NewIntObj(l.height));
    dictPut(d, "channels", Tcl_NewIntObj(l.nchan));
    dictPut(d, "pixeltype", Tcl_NewStringObj(pixelType >= 0
            ? pixelTypeName(pixelType) : sampleTypeName(l.type), -1));
    dictPut(d, "byteorder", Tcl_NewStringObj(byteOrderName(l.byteOrder), -1));
    dictPut(d, "scanorder", Tcl_NewStringObj(scanOrderName(l.scanOrder), -1));
    dictPut(d, "sampletype", Tcl_NewStringObj(sampleTypeName(l.type), -1));
    dictPut(d, "offset", Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(l.offset)));
    dictPut(d, "images", Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(l.images)));
    dictPut(d, "gap", Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(l.gap)));
    dictPut(d, "expected_bytes", Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(l.expectedBytes)));
    dictPut(d, "found_bytes", Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(l.foundBytes)));
    std::uint64_t rows = 0;
    // Ends at the first image that starts past the data, so a huge image count in the header does
    // not lengthen the loop.
    for (std::uint64_t i = 0; i < l.images && l.imageStart(i) < l.foundBytes; i++) {
        rows += l.rowsPresent(i);
    }
    dictPut(d, "rows", Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(rows)));
    // Extra bytes still count as complete. With 1000 bytes expected, 900 found give 0 and the
    // verdict "short by 100 bytes"; 1050 give 1 and "50 bytes beyond".
    dictPut(d, "complete", Tcl_NewIntObj(l.foundBytes >= l.expectedBytes));
    std::string verdict = "complete";
    if (l.foundBytes < l.expectedBytes) {
        verdict = "short by " + std::to_string(l.expectedBytes - l.foundBytes) + " bytes";
    } else if (l.foundBytes > l.expectedBytes) {
        verdict = std::to_string(l.foundBytes - l.expectedBytes) + " bytes beyond";
    }
    dictPut(d, "verdict", Tcl_NewStringObj(verdict.c_str(), -1));
    return d;
}

// Appends to frames without clearing it, and after an error the pairs read so far remain in it.
// The entries point to images owned by their commands, so they are good until a handle is closed.
int parseFrameList(Tcl_Interp *interp, Tcl_Obj *list, std::vector<HeldFrame> *frames) {
    Tcl_Size n = 0;
    Tcl_Obj **e = nullptr;
    if (Tcl_ListObjGetElements(interp, list, &n, &e) != TCL_OK) return TCL_ERROR;
    for (Tcl_Size i = 0; i < n; i++) {
        Tcl_Size m = 0;
        Tcl_Obj **pair = nullptr;
        if (Tcl_ListObjGetElements(nullptr, e[i], &m, &pair) != TCL_OK || m != 2) {
            return toolError(interp, std::string("invalid frame \"") + Tcl_GetString(e[i])
                    + "\": should be {HANDLE IMAGE}", "VALUE", "frames");
        }
        HeldImage *held = findHeld(interp, pair[0]);
        std::uint64_t image = 0;
        if (held == nullptr || parseImageIndex(interp, pair[1], *held, &image) != TCL_OK) {
            return TCL_ERROR;
        }
        frames->push_back(HeldFrame{held, image});
    }
    return TCL_OK;
}
