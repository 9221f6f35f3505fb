/*
 * partials.cpp --
 *
 *	Statistics counted in parts, wherever the parts lie, and added up: the
 *	steps of the statistics (statistics.h) one at a time, their state as
 *	bytes that another process takes back.  Counts add, so the percentiles
 *	of the whole are exactly those of one pass over all the samples.
 *
 *	    ::quorix::tools::partial count TYPE NCHAN PLIST ADDRESS NBYTES ?STATE?
 *	        the counts of NBYTES of samples at ADDRESS (pixels of NCHAN
 *	        interleaved samples of TYPE, host order): of the first pass
 *	        without STATE, else of the pass that STATE (from next) asks for
 *	    ::quorix::tools::partial merge TYPE NCHAN PLIST STATE ?STATE ...?
 *	        the sum of counts of the same pass
 *	    ::quorix::tools::partial next TYPE NCHAN PLIST STATE
 *	        {more STATE}: the questions of the next pass, to be counted
 *	        over every part again; or {done STATS}: the per-channel dicts
 *	        of stats
 *	    ::quorix::tools::partial pixels TYPE NCHAN PLIST ADDRESS NBYTES FRAMES OUT
 *	        statistics of every sample position over FRAMES frames (the
 *	        samples frame after frame), into OUT: float64 rows of count,
 *	        nan, posinf, neginf, min, max, mean, std, then one row per
 *	        percentile, each as many values as a frame has samples
 *
 *	STATE is a byte array; one made for other types, channels or
 *	percentiles, or for another pass, is an error (VALUE state).
 */

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "commands.h"
#include "statistics.h"
#include "values.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

/* TYPE NCHAN PLIST: what every subcommand is about. */
struct Subject {
    SampleType type = SampleType::UInt8;
    int nchan = 1;
    std::vector<Percentile> percentiles;
};

int parseSubject(Tcl_Interp *interp, Tcl_Obj *const objv[], Subject *s) {
    if (!sampleTypeFromName(Tcl_GetString(objv[0]), &s->type)) {
        return toolError(interp, std::string("unknown sample type \"") + Tcl_GetString(objv[0])
                + "\": should be int8, uint8, int16, uint16, int32, uint32, float32 or float64",
                "OPTION", "sampletype");
    }
    long long nchan = 0;
    if (!getCount(interp, objv[1], 4, "channels", &nchan)) return TCL_ERROR;
    s->nchan = static_cast<int>(nchan);
    return parsePercentileList(interp, objv[2], &s->percentiles);
}

int badState(Tcl_Interp *interp) {
    return toolError(interp, "the partial statistics are not of these samples, percentiles"
            " and pass", "VALUE", "state");
}

/* The samples at ADDRESS, NBYTES of them in whole pixels. */
int parsePixels(Tcl_Interp *interp, const Subject &s, Tcl_Obj *address, Tcl_Obj *bytes,
        std::uint8_t **at, std::size_t *pixels) {
    std::uint64_t n = 0;
    if (parseMemory(interp, address, bytes, at, &n) != TCL_OK) return TCL_ERROR;
    const std::size_t pixelBytes = sampleBytes(s.type) * static_cast<std::size_t>(s.nchan);
    if (n % pixelBytes != 0) {
        return toolError(interp, "the memory holds " + std::to_string(n) + " bytes, not whole"
                " pixels of " + std::to_string(pixelBytes) + " bytes", "SIZE");
    }
    *pixels = static_cast<std::size_t>(n / pixelBytes);
    return TCL_OK;
}

Tcl_Obj *stateObj(const std::string &bytes) {
    return Tcl_NewByteArrayObj(reinterpret_cast<const unsigned char *>(bytes.data()),
            static_cast<Tcl_Size>(bytes.size()));
}

bool loadState(Statistics &stats, Tcl_Obj *obj, bool merge) {
    Tcl_Size n = 0;
    const unsigned char *bytes = Tcl_GetByteArrayFromObj(obj, &n);
    if (bytes == nullptr) return false;
    auto size = static_cast<std::size_t>(n);
    return merge ? stats.merge(bytes, size) : stats.load(bytes, size);
}

int countCmd(Tcl_Interp *interp, const Subject &s, int objc, Tcl_Obj *const objv[]) {
    std::uint8_t *at = nullptr;
    std::size_t pixels = 0;
    if (parsePixels(interp, s, objv[0], objv[1], &at, &pixels) != TCL_OK) return TCL_ERROR;
    Statistics stats(s.type, s.nchan, s.percentiles);
    /* The parts are counted side by side by their callers. */
    stats.limitThreads(1);
    if (objc == 3 && !loadState(stats, objv[2], false)) return badState(interp);
    if (pixels > 0) stats.add(at, pixels);
    Tcl_SetObjResult(interp, stateObj(stats.save()));
    return TCL_OK;
}

int mergeCmd(Tcl_Interp *interp, const Subject &s, int objc, Tcl_Obj *const objv[]) {
    Statistics stats(s.type, s.nchan, s.percentiles);
    if (!loadState(stats, objv[0], false)) return badState(interp);
    for (int i = 1; i < objc; i++) {
        if (!loadState(stats, objv[i], true)) return badState(interp);
    }
    Tcl_SetObjResult(interp, stateObj(stats.save()));
    return TCL_OK;
}

int nextCmd(Tcl_Interp *interp, const Subject &s, Tcl_Obj *state) {
    Statistics stats(s.type, s.nchan, s.percentiles);
    if (!loadState(stats, state, false)) return badState(interp);
    Tcl_Obj *result = Tcl_NewListObj(0, nullptr);
    if (stats.nextPass()) {
        Tcl_ListObjAppendElement(nullptr, result, Tcl_NewStringObj("more", -1));
        Tcl_ListObjAppendElement(nullptr, result, stateObj(stats.save()));
    } else if (stats.changed()) {
        Tcl_DecrRefCount(result);
        return toolError(interp, "the samples changed between the passes of the statistics",
                "CHANGED");
    } else {
        Tcl_ListObjAppendElement(nullptr, result, Tcl_NewStringObj("done", -1));
        Tcl_ListObjAppendElement(nullptr, result,
                statsListObj(s.type, stats.results(), s.percentiles));
    }
    Tcl_SetObjResult(interp, result);
    return TCL_OK;
}

/*
 * The statistics of one series of n samples (stride apart), as those of
 * an image of these n samples alone: the moments about the first finite
 * sample summed in the series' order, the spread about the mean in a
 * second sum (8- and 16-bit samples: over the distinct values in order,
 * as their histogram gives them), the percentiles the ranked values.
 */
/* The i-th sample of type T at p, which need not be aligned for T (the
 * samples of a mapped file begin right after a header of any length). */
template <class T>
T sampleAt(const std::uint8_t *p, std::size_t i) {
    T v;
    std::memcpy(&v, p + i * sizeof(T), sizeof(T));
    return v;
}

template <class T>
void seriesStats(const std::uint8_t *x, std::size_t n, std::size_t stride,
        const std::vector<Percentile> &ps, std::vector<std::uint64_t> &keys, double *out,
        std::size_t step) {
    using Key = SampleKey<T>;
    std::uint64_t nan = 0, posinf = 0, neginf = 0;
    keys.clear();
    double shift = 0, s1 = 0;
    for (std::size_t i = 0; i < n; i++) {
        const T v = sampleAt<T>(x, i * stride);
        const double d = static_cast<double>(v);
        if (!std::isfinite(d)) {
            if (d != d) nan++;
            else if (d > 0) posinf++;
            else neginf++;
            continue;
        }
        if (keys.empty()) shift = d;
        keys.push_back(Key::key(v));
        s1 += d - shift;
    }
    const std::uint64_t count = keys.size();
    double mean = kNaN, stdev = kNaN, lo = kNaN, hi = kNaN;
    std::sort(keys.begin(), keys.end());
    if (count > 0) {
        const double m = static_cast<double>(count);
        lo = Key::value(keys.front());
        hi = Key::value(keys.back());
        double ssd = 0;
        if (Key::bits <= 16) {
            double sum = 0;
            for (std::size_t i = 0; i < keys.size();) {
                std::size_t j = i;
                while (j < keys.size() && keys[j] == keys[i]) j++;
                sum += Key::value(keys[i]) * static_cast<double>(j - i);
                i = j;
            }
            mean = sum / m;
            for (std::size_t i = 0; i < keys.size();) {
                std::size_t j = i;
                while (j < keys.size() && keys[j] == keys[i]) j++;
                const double d = Key::value(keys[i]) - mean;
                ssd += d * d * static_cast<double>(j - i);
                i = j;
            }
        } else {
            mean = shift + s1 / m;
            for (std::size_t i = 0; i < n; i++) {
                const double d = static_cast<double>(sampleAt<T>(x, i * stride));
                if (std::isfinite(d)) ssd += (d - mean) * (d - mean);
            }
        }
        stdev = std::sqrt(ssd / m);
    }
    const double head[8] = {static_cast<double>(count), static_cast<double>(nan),
        static_cast<double>(posinf), static_cast<double>(neginf), lo, hi, mean, stdev};
    for (std::size_t k = 0; k < 8; k++) out[k * step] = head[k];
    for (std::size_t k = 0; k < ps.size(); k++) {
        out[(8 + k) * step] = count > 0 ? Key::value(keys[percentileRank(ps[k], count) - 1])
                                        : kNaN;
    }
}

int pixelsCmd(Tcl_Interp *interp, const Subject &s, Tcl_Obj *const objv[]) {
    std::uint8_t *at = nullptr, *out = nullptr;
    std::size_t pixels = 0;
    std::uint64_t outBytes = 0;
    long long frames = 0;
    if (parsePixels(interp, s, objv[0], objv[1], &at, &pixels) != TCL_OK
            || !getCount(interp, objv[2], std::numeric_limits<int>::max(), "frames", &frames)
            || parseMemory(interp, objv[3], objv[4], &out, &outBytes) != TCL_OK) {
        return TCL_ERROR;
    }
    const auto nframes = static_cast<std::size_t>(frames);
    if (pixels % nframes != 0) {
        return toolError(interp, "the samples are not " + std::to_string(nframes)
                + " frames of one size", "SIZE");
    }
    const std::size_t positions = pixels / nframes * static_cast<std::size_t>(s.nchan);
    const std::size_t rows = 8 + s.percentiles.size();
    if (outBytes / sizeof(double) / rows != positions || outBytes % (sizeof(double) * rows)) {
        return toolError(interp, "the result memory holds " + std::to_string(outBytes)
                + " bytes, not " + std::to_string(rows) + " rows of "
                + std::to_string(positions) + " float64 values", "SIZE");
    }
    auto *result = reinterpret_cast<double *>(out);
    withSampleType(s.type, [&](auto *tag) {
        using T = std::remove_pointer_t<decltype(tag)>;
        std::vector<std::uint64_t> keys;
        keys.reserve(nframes);
        for (std::size_t j = 0; j < positions; j++) {
            seriesStats<T>(at + j * sizeof(T), nframes, positions, s.percentiles, keys, result + j,
                    positions);
        }
    });
    return TCL_OK;
}

int partialCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    static const char *const subs[] = {"count", "merge", "next", "pixels", nullptr};
    enum { COUNT, MERGE, NEXT, PIXELS };
    int sub = 0;
    if (objc < 2 || Tcl_GetIndexFromObj(interp, objv[1], subs, "subcommand", 0, &sub) != TCL_OK) {
        if (objc < 2) Tcl_WrongNumArgs(interp, 1, objv, "subcommand TYPE NCHAN PLIST ...");
        return TCL_ERROR;
    }
    static const char *const usage[] = {"TYPE NCHAN PLIST ADDRESS NBYTES ?STATE?",
        "TYPE NCHAN PLIST STATE ?STATE ...?", "TYPE NCHAN PLIST STATE",
        "TYPE NCHAN PLIST ADDRESS NBYTES FRAMES OUTADDRESS OUTBYTES"};
    const int extra = objc - 5;
    const bool fits = objc >= 5 && (sub == COUNT ? extra == 2 || extra == 3
            : sub == MERGE ? extra >= 1 : sub == NEXT ? extra == 1 : extra == 5);
    if (!fits) {
        Tcl_WrongNumArgs(interp, 2, objv, usage[sub]);
        return TCL_ERROR;
    }
    Subject s;
    if (parseSubject(interp, objv + 2, &s) != TCL_OK) return TCL_ERROR;
    Tcl_Obj *const *rest = objv + 5;
    switch (sub) {
    case COUNT: return countCmd(interp, s, extra, rest);
    case MERGE: return mergeCmd(interp, s, extra, rest);
    case NEXT: return nextCmd(interp, s, rest[0]);
    default: return pixelsCmd(interp, s, rest);
    }
}

} // namespace

void createPartialCommands(Tcl_Interp *interp) {
    createToolCommand<partialCmd>(interp, "::quorix::tools::partial");
}
