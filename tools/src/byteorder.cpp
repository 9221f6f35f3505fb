/*
 * byteorder.cpp --
 *
 *	Which byte order headerless data more likely has, from a sample of
 *	its first rows read both ways:
 *
 *	    ::quorix::tools::byteorderhint FILE ?OPTIONS?
 *	        dict given (the byte order of OPTIONS), likely (the one the
 *	        samples read better in, or "" when nothing tells them apart:
 *	        8-bit samples, no data, a tie), and reason (a sentence, ""
 *	        when likely is the given one or "").
 *
 *	Floats: the share of samples that read as no number, as infinite,
 *	beyond 1e30 or, not 0, below 1e-30 (where swapped bytes of ordinary
 *	values land); the other order is likely when more than half of the
 *	samples are odd in the given one and fewer in the other.  Then, as
 *	for integers, the steps between neighbours along a row (for floats
 *	relative to the values' mean size, over finite ones): the other order
 *	is likely when its steps are less than a quarter of the given one's
 *	(swapped bytes turn smooth data into noise).  At most the first 1 MiB
 *	of the first image is read.
 */

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "commands.h"
#include "records.h"
#include "samples.h"
#include "source.h"
#include "tooloptions.h"
#include "values.h"

namespace {

constexpr std::size_t kSampleBytes = 1 << 20;

struct Score {
    double odd = 0;   /* floats: the share of odd samples */
    double steps = 0; /* the mean step between neighbours (floats: relative) */
};

template <class T>
Score scoreRows(const std::vector<std::uint8_t> &bytes, std::size_t rows, const DataLayout &l,
        bool swap) {
    Score s;
    std::vector<std::uint8_t> row(l.rowBytes);
    double odd = 0, total = 0, steps = 0, pairs = 0, size = 0, sized = 0;
    for (std::size_t r = 0; r < rows; r++) {
        std::memcpy(row.data(), bytes.data() + r * l.rowBytes, l.rowBytes);
        if (swap) reverseSampleBytes(row.data(), l.rowSamples, l.sampleSize);
        const T *v = reinterpret_cast<const T *>(row.data());
        for (std::size_t k = 0; k < l.rowSamples; k++) {
            const double x = static_cast<double>(v[k]);
            total++;
            if (isFloatType(l.type)) {
                const double a = std::fabs(x);
                if (!std::isfinite(x) || a > 1e30 || (a > 0 && a < 1e-30)) odd++;
                if (std::isfinite(x)) {
                    size += a;
                    sized++;
                }
            }
            if (k >= static_cast<std::size_t>(l.nchan)) {
                const double before = static_cast<double>(v[k - static_cast<std::size_t>(l.nchan)]);
                const double d = std::fabs(x - before);
                if (std::isfinite(d)) {
                    steps += d;
                    pairs++;
                }
            }
        }
    }
    s.odd = total > 0 ? odd / total : 0;
    s.steps = pairs > 0 ? steps / pairs : 0;
    if (isFloatType(l.type)) s.steps = sized > 0 && size > 0 ? s.steps / (size / sized) : 0;
    return s;
}

int byteOrderHintCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    Source source;
    DataLayout l;
    if (openFileArguments(interp, objc, objv, &source, &l) != TCL_OK) return TCL_ERROR;
    const std::int32_t other = l.byteOrder == ORDER_INTEL ? ORDER_MOTOROLA : ORDER_INTEL;
    std::string likely, reason;
    if (l.sampleSize > 1 && l.rowBytes > 0 && source.seek(l.imageStart(0))) {
        std::size_t rows = std::max<std::size_t>(1, kSampleBytes / l.rowBytes);
        rows = std::min<std::size_t>(rows, static_cast<std::size_t>(l.height));
        std::vector<std::uint8_t> bytes(rows * l.rowBytes);
        rows = source.read(bytes.data(), bytes.size()) / l.rowBytes;
        if (rows > 0) {
            /* The layout's needSwap reads the given order; the other is
               read with the opposite. */
            Score given, flipped;
            withSampleType(l.type, [&](auto *tag) {
                using T = std::remove_pointer_t<decltype(tag)>;
                given = scoreRows<T>(bytes, rows, l, l.needSwap);
                flipped = scoreRows<T>(bytes, rows, l, !l.needSwap);
                return 0;
            });
            const char *name = byteOrderName(other);
            if (isFloatType(l.type) && given.odd > 0.5 && flipped.odd < given.odd) {
                likely = name;
                reason = "most samples read as no number, or beyond 1e30 or below 1e-30, in "
                        + std::string(byteOrderName(l.byteOrder)) + " byte order";
            } else if (isFloatType(l.type) && flipped.odd > 0.5 && given.odd < flipped.odd) {
                likely = byteOrderName(l.byteOrder);
            } else if (flipped.steps * 4 < given.steps) {
                likely = name;
                reason = "neighbouring samples differ far less in " + std::string(name)
                        + " byte order";
            } else if (given.steps * 4 < flipped.steps) {
                likely = byteOrderName(l.byteOrder);
            }
        }
    }
    Tcl_Obj *d = Tcl_NewDictObj();
    dictPut(d, "given", Tcl_NewStringObj(byteOrderName(l.byteOrder), -1));
    dictPut(d, "likely", Tcl_NewStringObj(likely.c_str(), -1));
    dictPut(d, "reason", Tcl_NewStringObj(reason.c_str(), -1));
    Tcl_SetObjResult(interp, d);
    return TCL_OK;
}

} // namespace

void createByteOrderCommands(Tcl_Interp *interp) {
    createToolCommand<byteOrderHintCmd>(interp, "::quorix::tools::byteorderhint");
}
