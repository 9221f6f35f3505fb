/*
 * projection.cpp --
 *
 *	Z-projections of frames of one size (the images of a stack, or of
 *	files of one size):
 *
 *	    ::quorix::tools::project METHOD FRAMES ?-name NAME?
 *	        METHOD mean, max, min, std (population), sum, median (the
 *	        ceil(n/2)-th smallest of the n numbers, as the tools' median
 *	        of a selection); FRAMES a list of
 *	        {HANDLE IMAGE}.  Returns a new held image (float64 samples, one
 *	        image) whose every sample is the METHOD of that sample over the
 *	        frames, in double precision, NaN left out; a sample with no
 *	        number in any frame (or only in rows the data lacks) is NaN.
 *	        Infinities take part as numbers do (a mean with +Inf is +Inf).
 *
 *	Rows are shared among threads; each row's accumulators stay in cache
 *	while every frame's row passes through them.
 */

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "commands.h"
#include "held.h"
#include "records.h"
#include "threads.h"
#include "values.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
/* Threads at most, and rows of work below which one thread does it all. */
constexpr unsigned kMaxThreads = 16;
constexpr std::size_t kSamplesPerThread = 1 << 18;

enum class Method { Mean, Max, Min, Std, Sum, Median };

using Frame = HeldFrame;

/* One row's accumulators. */
struct RowSums {
    std::vector<double> a, b; /* sum, or min/max; the squares' sum for std */
    std::vector<double> mean;  /* std: the means of the first pass */
    std::vector<std::uint32_t> n; /* numbers in rows that hold a NaN */
    std::uint32_t whole = 0;       /* rows without NaN */
    std::uint32_t count(std::size_t k) const { return whole + n[k]; }
    void reset(std::size_t samples, Method m) {
        whole = 0;
        double start = m == Method::Max ? -std::numeric_limits<double>::infinity()
                : m == Method::Min ? std::numeric_limits<double>::infinity() : 0.0;
        a.assign(samples, start);
        b.assign(m == Method::Std ? samples : 0, 0.0);
        mean.assign(m == Method::Std ? samples : 0, 0.0);
        n.assign(samples, 0);
    }
};

/* One loop per method without branches, so that the compiler can use
   vector instructions: a NaN adds nothing.  The numbers are counted per
   sample only in a row that holds a NaN; a row without (the common case)
   is counted once for all its samples. */
template <class T>
void addRow(const std::uint8_t *bytes, std::size_t samples, Method m, RowSums &r) {
    const T *row = reinterpret_cast<const T *>(bytes);
    double *a = r.a.data();
    int nan = 0;
    switch (m) {
    case Method::Max:
        for (std::size_t k = 0; k < samples; k++) {
            double v = static_cast<double>(row[k]);
            a[k] = v > a[k] ? v : a[k];
            nan |= v != v;
        }
        break;
    case Method::Min:
        for (std::size_t k = 0; k < samples; k++) {
            double v = static_cast<double>(row[k]);
            a[k] = v < a[k] ? v : a[k];
            nan |= v != v;
        }
        break;
    default:
        for (std::size_t k = 0; k < samples; k++) {
            double v = static_cast<double>(row[k]);
            bool ok = v == v;
            a[k] += ok ? v : 0.0;
            nan |= !ok;
        }
        break;
    }
    if (!nan) {
        r.whole++;
        return;
    }
    std::uint32_t *n = r.n.data();
    for (std::size_t k = 0; k < samples; k++) {
        double v = static_cast<double>(row[k]);
        n[k] += v == v;
    }
}

/* The squares of the deviations from the row's means (std's second pass). */
template <class T>
void addDeviations(const std::uint8_t *bytes, std::size_t samples, RowSums &r) {
    const T *row = reinterpret_cast<const T *>(bytes);
    for (std::size_t k = 0; k < samples; k++) {
        double v = static_cast<double>(row[k]);
        bool ok = v == v;
        double d = ok ? v - r.mean[k] : 0.0;
        r.b[k] += d * d;
    }
}

/* Sums (mean, sum, std's first pass) of four rows at once, so that the
   accumulators are read and written once per four frames; the four are
   added in double precision, exactly for any four floats. */
template <class T>
void addRows4(const std::uint8_t *const bytes[4], std::size_t samples, RowSums &r) {
    const T *p0 = reinterpret_cast<const T *>(bytes[0]);
    const T *p1 = reinterpret_cast<const T *>(bytes[1]);
    const T *p2 = reinterpret_cast<const T *>(bytes[2]);
    const T *p3 = reinterpret_cast<const T *>(bytes[3]);
    double *a = r.a.data();
    int nan = 0;
    for (std::size_t k = 0; k < samples; k++) {
        double v0 = static_cast<double>(p0[k]), v1 = static_cast<double>(p1[k]);
        double v2 = static_cast<double>(p2[k]), v3 = static_cast<double>(p3[k]);
        bool n0 = v0 != v0, n1 = v1 != v1, n2 = v2 != v2, n3 = v3 != v3;
        a[k] += ((n0 ? 0.0 : v0) + (n1 ? 0.0 : v1)) + ((n2 ? 0.0 : v2) + (n3 ? 0.0 : v3));
        nan |= n0 | n1 | n2 | n3;
    }
    if (!nan) {
        r.whole += 4;
        return;
    }
    std::uint32_t *n = r.n.data();
    for (int i = 0; i < 4; i++) {
        const T *p = reinterpret_cast<const T *>(bytes[i]);
        for (std::size_t k = 0; k < samples; k++) {
            double v = static_cast<double>(p[k]);
            n[k] += v == v;
        }
    }
}

/* Rows are taken in bands whose accumulators fit in a core's cache, so
   that each frame's part of a band streams through from memory once. */
constexpr std::size_t kBandBytes = 256 * 1024;

/* Adds the rows [y0, y1) of every frame (the deviations, when second). */
void addBand(const std::vector<Frame> &frames, Method m, long long y0, long long y1,
        std::size_t samples, std::vector<RowSums> &sums, bool second) {
    std::size_t first = 0;
    const bool summed = !second && (m == Method::Mean || m == Method::Sum || m == Method::Std);
    /* Four frames of one type at a time where they hold every row. */
    while (summed && first + 4 <= frames.size()) {
        const SampleType type = frames[first].held->layout.type;
        bool same = true;
        for (std::size_t i = first; i < first + 4; i++) {
            same &= frames[i].held->layout.type == type
                    && frames[i].held->imageRow(frames[i].image, static_cast<std::uint64_t>(y0)) != nullptr
                    && frames[i].held->imageRow(frames[i].image, static_cast<std::uint64_t>(y1 - 1)) != nullptr;
        }
        if (!same) break;
        for (long long y = y0; y < y1; y++) {
            const std::uint8_t *rows[4];
            for (int i = 0; i < 4; i++) {
                const Frame &f = frames[first + static_cast<std::size_t>(i)];
                rows[i] = f.held->imageRow(f.image, static_cast<std::uint64_t>(y));
            }
            RowSums &r = sums[static_cast<std::size_t>(y - y0)];
            withSampleType(type, [&](auto *tag) {
                addRows4<std::remove_pointer_t<decltype(tag)>>(rows, samples, r);
            });
        }
        first += 4;
    }
    for (std::size_t i = first; i < frames.size(); i++) {
        const Frame &f = frames[i];
        for (long long y = y0; y < y1; y++) {
            const std::uint8_t *row = f.held->imageRow(f.image, static_cast<std::uint64_t>(y));
            if (row == nullptr) continue;
            RowSums &r = sums[static_cast<std::size_t>(y - y0)];
            withSampleType(f.held->layout.type, [&](auto *tag) {
                using T = std::remove_pointer_t<decltype(tag)>;
                if (second) {
                    addDeviations<T>(row, samples, r);
                } else {
                    addRow<T>(row, samples, m, r);
                }
            });
        }
    }
}

/* The median of every sample over the frames, row by row: each frame's
   row read as doubles once, then each sample's numbers ordered partly. */
void medianRows(const std::vector<Frame> &frames, long long y0, long long y1,
        std::size_t samples, double *out) {
    const std::size_t n = frames.size();
    std::vector<double> rows(n * samples);
    std::vector<bool> present(n);
    std::vector<double> column;
    column.reserve(n);
    for (long long y = y0; y < y1; y++) {
        for (std::size_t i = 0; i < n; i++) {
            const Frame &f = frames[i];
            const std::uint8_t *row = f.held->imageRow(f.image, static_cast<std::uint64_t>(y));
            present[i] = row != nullptr;
            if (row == nullptr) continue;
            for (std::size_t k = 0; k < samples; k++) {
                rows[i * samples + k] = sampleValue(f.held->layout.type, row, k);
            }
        }
        double *o = out + static_cast<std::size_t>(y) * samples;
        for (std::size_t k = 0; k < samples; k++) {
            column.clear();
            for (std::size_t i = 0; i < n; i++) {
                double v = rows[i * samples + k];
                if (present[i] && v == v) column.push_back(v);
            }
            if (column.empty()) {
                o[k] = kNaN;
                continue;
            }
            auto mid = column.begin() + static_cast<std::ptrdiff_t>((column.size() + 1) / 2 - 1);
            std::nth_element(column.begin(), mid, column.end());
            o[k] = *mid;
        }
    }
}

void projectRows(const std::vector<Frame> &frames, Method m, long long y0, long long y1,
        std::size_t samples, double *out) {
    if (m == Method::Median) {
        medianRows(frames, y0, y1, samples, out);
        return;
    }
    const long long band = static_cast<long long>(std::max<std::size_t>(1,
            kBandBytes / std::max<std::size_t>(1, samples * 28)));
    std::vector<RowSums> sums(static_cast<std::size_t>(band));
    for (long long b0 = y0; b0 < y1; b0 += band) {
        const long long b1 = std::min(y1, b0 + band);
        for (long long y = b0; y < b1; y++) sums[static_cast<std::size_t>(y - b0)].reset(samples, m);
        addBand(frames, m, b0, b1, samples, sums, false);
        if (m == Method::Std) {
            for (long long y = b0; y < b1; y++) {
                RowSums &r = sums[static_cast<std::size_t>(y - b0)];
                for (std::size_t k = 0; k < samples; k++) {
                    r.mean[k] = r.count(k) > 0 ? r.a[k] / static_cast<double>(r.count(k)) : 0.0;
                }
            }
            addBand(frames, m, b0, b1, samples, sums, true);
        }
        for (long long y = b0; y < b1; y++) {
            const RowSums &r = sums[static_cast<std::size_t>(y - b0)];
            double *o = out + static_cast<std::size_t>(y) * samples;
            for (std::size_t k = 0; k < samples; k++) {
                double n = static_cast<double>(r.count(k));
                if (r.count(k) == 0) {
                    o[k] = kNaN;
                    continue;
                }
                switch (m) {
                case Method::Mean: o[k] = r.a[k] / n; break;
                case Method::Std: o[k] = std::sqrt(r.b[k] / n); break;
                default: o[k] = r.a[k]; break;
                }
            }
        }
    }
}

/* The frames of a projection: at least one, all of one size. */
int parseFrames(Tcl_Interp *interp, Tcl_Obj *list, std::vector<Frame> *frames) {
    if (parseFrameList(interp, list, frames) != TCL_OK) return TCL_ERROR;
    if (frames->empty()) return toolError(interp, "no frames to project", "VALUE", "frames");
    const DataLayout &b = (*frames)[0].held->layout;
    for (const Frame &f : *frames) {
        const DataLayout &a = f.held->layout;
        if (a.width != b.width || a.height != b.height || a.nchan != b.nchan) {
            return toolError(interp, "frames of different sizes: " + std::to_string(b.width)
                    + " x " + std::to_string(b.height) + " x " + std::to_string(b.nchan)
                    + " and " + std::to_string(a.width) + " x " + std::to_string(a.height)
                    + " x " + std::to_string(a.nchan) + " (" + f.held->name + ")",
                    "VALUE", "frames");
        }
    }
    return TCL_OK;
}

/* A held image of float64 samples, rows top-down, one image; takes data. */
std::unique_ptr<HeldImage> newFloat64Image(const HeldImage &like, const std::string &name,
        std::unique_ptr<std::uint8_t[], FreeDeleter> data) {
    auto out = std::make_unique<HeldImage>();
    DataLayout l = like.layout;
    l.header = false;
    l.type = SampleType::Float64;
    l.byteOrder = hostByteOrder();
    l.scanOrder = SCAN_TOP_DOWN;
    l.needSwap = false;
    l.sampleSize = 8;
    l.rowSamples = static_cast<std::size_t>(l.width) * static_cast<std::size_t>(l.nchan);
    l.rowBytes = l.rowSamples * 8;
    l.imageBytes = static_cast<std::uint64_t>(l.rowBytes) * static_cast<std::uint64_t>(l.height);
    l.offset = 0;
    l.gap = 0;
    l.images = 1;
    l.expectedBytes = l.imageBytes;
    l.foundBytes = l.imageBytes;
    out->name = name;
    out->layout = l;
    out->opts = like.opts;
    /* Its own measured range, not a range given for the frames. */
    out->opts.format.minVal = 0;
    out->opts.format.maxVal = 0;
    out->opts.type = SampleType::Float64;
    out->data = std::move(data);
    out->imageOffset.assign(1, 0);
    out->rows.assign(1, static_cast<std::uint64_t>(l.height));
    out->measured.assign(1, std::nullopt);
    return out;
}

int projectCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    if (objc != 3 && objc != 5) {
        Tcl_WrongNumArgs(interp, 1, objv, "METHOD FRAMES ?-name NAME?");
        return TCL_ERROR;
    }
    static const char *const methods[] = {"mean", "max", "min", "std", "sum", "median", nullptr};
    int index = 0;
    if (Tcl_GetIndexFromObj(interp, objv[1], methods, "method", TCL_EXACT, &index) != TCL_OK) {
        Tcl_SetErrorCode(interp, "QUORIX", "TOOLS", "VALUE", "method", (char *)nullptr);
        return TCL_ERROR;
    }
    const Method m = static_cast<Method>(index);
    std::vector<Frame> frames;
    if (parseFrames(interp, objv[2], &frames) != TCL_OK) return TCL_ERROR;
    std::string name = std::string(methods[index]) + " of " + std::to_string(frames.size())
            + " frames";
    if (objc == 5) {
        if (std::strcmp(Tcl_GetString(objv[3]), "-name") != 0) {
            Tcl_WrongNumArgs(interp, 1, objv, "METHOD FRAMES ?-name NAME?");
            return TCL_ERROR;
        }
        name = Tcl_GetString(objv[4]);
    }
    const DataLayout &l = frames[0].held->layout;
    const std::size_t samples = static_cast<std::size_t>(l.width) * static_cast<std::size_t>(l.nchan);
    const std::size_t total = samples * static_cast<std::size_t>(l.height);
    if (total > std::numeric_limits<std::size_t>::max() / 8) {
        return toolError(interp, "not enough memory for the projection", "MEMORY");
    }
    std::unique_ptr<std::uint8_t[], FreeDeleter> data(
            static_cast<std::uint8_t *>(std::malloc(total ? total * 8 : 1)));
    if (!data) return toolError(interp, "not enough memory for the projection", "MEMORY");
    double *out = reinterpret_cast<double *>(data.get());
    unsigned threads = toolThreads(kMaxThreads);
    const double work = static_cast<double>(total) * static_cast<double>(frames.size());
    threads = static_cast<unsigned>(std::min<double>(threads,
            std::max(1.0, work / static_cast<double>(kSamplesPerThread))));
    threads = std::min<unsigned>(threads, static_cast<unsigned>(std::max(1, l.height)));
    std::atomic<bool> failed{false};
    auto run = [&](long long y0, long long y1) {
        try {
            projectRows(frames, m, y0, y1, samples, out);
        } catch (const std::bad_alloc &) {
            failed = true;
        }
    };
    if (threads <= 1) {
        run(0, l.height);
    } else {
        std::vector<std::thread> workers;
        const long long per = (l.height + threads - 1) / threads;
        try {
            for (unsigned t = 0; t < threads; t++) {
                long long y0 = per * t, y1 = std::min<long long>(l.height, y0 + per);
                if (y0 >= y1) break;
                workers.emplace_back(run, y0, y1);
            }
        } catch (const std::system_error &) {
            failed = true;
        }
        for (std::thread &w : workers) w.join();
    }
    if (failed) return toolError(interp, "not enough memory for the projection", "MEMORY");
    return createHeldCommand(interp, newFloat64Image(*frames[0].held, name, std::move(data)));
}

} // namespace

void createProjectionCommands(Tcl_Interp *interp) {
    createToolCommand<projectCmd>(interp, "::quorix::tools::project");
}
