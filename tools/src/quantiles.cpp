/*
 * quantiles.cpp --
 *
 *	Approximate percentiles in one pass, for axes and other displays that
 *	need the shape of the data rather than exact values:
 *
 *	    ::quorix::tools::quantiles HANDLE PLIST ?-image N?
 *	        per channel, a list of values, one per p of PLIST (0 to 100):
 *	        the ceil(p * n / 100)-th smallest of the n finite samples,
 *	        found at the resolution of a histogram of the samples' order
 *	        keys cut to 16 bits (exact for 8- and 16-bit samples; for
 *	        32-bit floats about 1/128 of the value's magnitude).  Each
 *	        value is the smallest value of its bin; NaN without finite
 *	        samples.
 *
 *	The exact percentiles of stats and percentile need a pass per 16 bits
 *	of the samples and a histogram per percentile and thread; these need
 *	one pass and one histogram per channel, however many are asked for.
 */

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>
#include <thread>
#include <vector>

#include "commands.h"
#include "held.h"
#include "threads.h"
#include "values.h"

namespace {

constexpr int kKeyBits = 16;

/* Samples counted by one thread at least (more are shared among threads,
   each counting into histograms of its own, which cost their own time to
   clear and merge), and rows. */
constexpr double kSamplesPerThread = 4.0 * (1 << 20);
constexpr long long kRowsPerThread = 16;
constexpr unsigned kMaxThreads = 16;

template <class T>
void countRows(const HeldImage &held, std::uint64_t image, long long y0, long long y1,
        std::vector<std::vector<std::uint64_t>> &hist, int shift) {
    const DataLayout &l = held.layout;
    const std::size_t n = static_cast<std::size_t>(l.width) * static_cast<std::size_t>(l.nchan);
    for (long long y = y0; y < y1; y++) {
        const T *row = reinterpret_cast<const T *>(held.imageRow(image, static_cast<std::uint64_t>(y)));
        if (row == nullptr) continue;
        int c = 0;
        for (std::size_t k = 0; k < n; k++) {
            T v = row[k];
            if (std::isfinite(static_cast<double>(v))) {
                hist[static_cast<std::size_t>(c)][SampleKey<T>::key(v) >> shift]++;
            }
            if (++c == l.nchan) c = 0;
        }
    }
}

/* The histograms of every channel of the image, over its rows. */
template <class T>
void countKeys(const HeldImage &held, std::uint64_t image,
        std::vector<std::vector<std::uint64_t>> &hist, int shift) {
    const long long height = held.layout.height;
    unsigned threads = toolThreads(kMaxThreads);
    const double samples = static_cast<double>(height) * held.layout.width * held.layout.nchan;
    threads = static_cast<unsigned>(std::min<double>(threads, samples / kSamplesPerThread));
    threads = static_cast<unsigned>(std::min<long long>(threads, height / kRowsPerThread));
    if (threads <= 1) {
        countRows<T>(held, image, 0, height, hist, shift);
        return;
    }
    std::vector<std::vector<std::vector<std::uint64_t>>> parts(threads, hist);
    std::vector<std::thread> workers;
    const long long per = (height + threads - 1) / threads;
    long long done = 0;
    try {
        for (unsigned t = 0; t < threads; t++) {
            long long y0 = per * t, y1 = std::min(height, y0 + per);
            if (y0 >= y1) break;
            workers.emplace_back([&, t, y0, y1] { countRows<T>(held, image, y0, y1, parts[t], shift); });
            done = y1;
        }
    } catch (const std::system_error &) {
        /* Fewer threads than wanted: the rest is counted here. */
    }
    countRows<T>(held, image, done, height, hist, shift);
    for (std::thread &w : workers) w.join();
    for (const auto &part : parts) {
        for (std::size_t c = 0; c < hist.size(); c++) {
            for (std::size_t b = 0; b < hist[c].size(); b++) hist[c][b] += part[c][b];
        }
    }
}

int quantilesCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    if (objc != 3 && objc != 5) {
        Tcl_WrongNumArgs(interp, 1, objv, "HANDLE PLIST ?-image N?");
        return TCL_ERROR;
    }
    HeldImage *held = findHeld(interp, objv[1]);
    if (held == nullptr) return TCL_ERROR;
    Tcl_Size np = 0;
    Tcl_Obj **pe = nullptr;
    if (Tcl_ListObjGetElements(interp, objv[2], &np, &pe) != TCL_OK) return TCL_ERROR;
    std::vector<double> ps;
    for (Tcl_Size i = 0; i < np; i++) {
        double p = 0;
        if (Tcl_GetDoubleFromObj(nullptr, pe[i], &p) != TCL_OK || !(p >= 0 && p <= 100)) {
            return toolError(interp, std::string("invalid percentile \"") + Tcl_GetString(pe[i])
                    + "\": should be a number from 0 to 100", "PERCENTILE");
        }
        ps.push_back(p);
    }
    std::uint64_t image = 0;
    if (objc == 5) {
        if (std::string(Tcl_GetString(objv[3])) != "-image") {
            Tcl_WrongNumArgs(interp, 1, objv, "HANDLE PLIST ?-image N?");
            return TCL_ERROR;
        }
        if (parseImageIndex(interp, objv[4], *held, &image) != TCL_OK) return TCL_ERROR;
    }
    const DataLayout &l = held->layout;
    Tcl_Obj *result = Tcl_NewListObj(0, nullptr);
    withSampleType(l.type, [&](auto *tag) {
        using T = std::remove_pointer_t<decltype(tag)>;
        const int bits = SampleKey<T>::bits;
        const int shift = bits > kKeyBits ? bits - kKeyBits : 0;
        const std::size_t bins = std::size_t{1} << (bits - shift);
        std::vector<std::vector<std::uint64_t>> hist(static_cast<std::size_t>(l.nchan),
                std::vector<std::uint64_t>(bins, 0));
        countKeys<T>(*held, image, hist, shift);
        for (const auto &h : hist) {
            std::uint64_t n = 0;
            for (std::uint64_t count : h) n += count;
            Tcl_Obj *values = Tcl_NewListObj(0, nullptr);
            for (double p : ps) {
                double v = std::numeric_limits<double>::quiet_NaN();
                if (n > 0) {
                    auto rank = static_cast<std::uint64_t>(std::ceil(p * static_cast<double>(n) / 100.0));
                    rank = std::max<std::uint64_t>(1, std::min(rank, n));
                    std::uint64_t seen = 0;
                    for (std::size_t b = 0; b < bins; b++) {
                        seen += h[b];
                        if (seen >= rank) {
                            v = SampleKey<T>::value(static_cast<std::uint64_t>(b) << shift);
                            break;
                        }
                    }
                }
                Tcl_ListObjAppendElement(nullptr, values, Tcl_NewDoubleObj(v));
            }
            Tcl_ListObjAppendElement(nullptr, result, values);
        }
    });
    Tcl_SetObjResult(interp, result);
    return TCL_OK;
}

} // namespace

void createQuantileCommands(Tcl_Interp *interp) {
    createToolCommand<quantilesCmd>(interp, "::quorix::tools::quantiles");
}
