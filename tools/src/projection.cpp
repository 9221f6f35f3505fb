/*
 * projection.cpp --
 *
 *	Z-projections of frames of one size (the images of a stack, or of
 *	files of one size):
 *
 *	    ::quorix::tools::project METHOD FRAMES ?-name NAME?
 *	        METHOD mean, max, min, std (population), sum; FRAMES a list of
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
#include "values.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
/* Threads at most, and rows of work below which one thread does it all. */
constexpr unsigned kMaxThreads = 16;
constexpr std::size_t kSamplesPerThread = 1 << 18;

enum class Method { Mean, Max, Min, Std, Sum };

struct Frame {
    const HeldImage *held;
    std::uint64_t image;
};

/* One row's accumulators. */
struct RowSums {
    std::vector<double> a, b; /* sum, or min/max; the squares' sum for std */
    std::vector<std::uint32_t> n;
    void reset(std::size_t samples, Method m) {
        double start = m == Method::Max ? -std::numeric_limits<double>::infinity()
                : m == Method::Min ? std::numeric_limits<double>::infinity() : 0.0;
        a.assign(samples, start);
        b.assign(m == Method::Std ? samples : 0, 0.0);
        n.assign(samples, 0);
    }
};

template <class T>
void addRow(const std::uint8_t *bytes, std::size_t samples, Method m, RowSums &r) {
    const T *row = reinterpret_cast<const T *>(bytes);
    for (std::size_t k = 0; k < samples; k++) {
        double v = static_cast<double>(row[k]);
        if (std::isnan(v)) continue;
        r.n[k]++;
        switch (m) {
        case Method::Max: r.a[k] = std::max(r.a[k], v); break;
        case Method::Min: r.a[k] = std::min(r.a[k], v); break;
        default: r.a[k] += v; break;
        }
    }
}

/* The squares of the deviations from the row's means (std's second pass). */
template <class T>
void addDeviations(const std::uint8_t *bytes, std::size_t samples, RowSums &r) {
    const T *row = reinterpret_cast<const T *>(bytes);
    for (std::size_t k = 0; k < samples; k++) {
        double v = static_cast<double>(row[k]);
        if (std::isnan(v)) continue;
        double d = v - r.a[k] / static_cast<double>(r.n[k]);
        r.b[k] += d * d;
    }
}

void projectRows(const std::vector<Frame> &frames, Method m, long long y0, long long y1,
        std::size_t samples, double *out) {
    RowSums r;
    for (long long y = y0; y < y1; y++) {
        r.reset(samples, m);
        for (const Frame &f : frames) {
            const std::uint8_t *row = f.held->imageRow(f.image, static_cast<std::uint64_t>(y));
            if (row == nullptr) continue;
            withSampleType(f.held->layout.type, [&](auto *tag) {
                addRow<std::remove_pointer_t<decltype(tag)>>(row, samples, m, r);
            });
        }
        if (m == Method::Std) {
            for (const Frame &f : frames) {
                const std::uint8_t *row = f.held->imageRow(f.image, static_cast<std::uint64_t>(y));
                if (row == nullptr) continue;
                withSampleType(f.held->layout.type, [&](auto *tag) {
                    addDeviations<std::remove_pointer_t<decltype(tag)>>(row, samples, r);
                });
            }
        }
        double *o = out + static_cast<std::size_t>(y) * samples;
        for (std::size_t k = 0; k < samples; k++) {
            double n = static_cast<double>(r.n[k]);
            if (r.n[k] == 0) {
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

int parseFrames(Tcl_Interp *interp, Tcl_Obj *list, std::vector<Frame> *frames) {
    Tcl_Size n = 0;
    Tcl_Obj **e = nullptr;
    if (Tcl_ListObjGetElements(interp, list, &n, &e) != TCL_OK) return TCL_ERROR;
    if (n == 0) return toolError(interp, "no frames to project", "VALUE", "frames");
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
        const DataLayout &a = held->layout, &b = (*frames).empty() ? a : (*frames)[0].held->layout;
        if (a.width != b.width || a.height != b.height || a.nchan != b.nchan) {
            return toolError(interp, "frames of different sizes: " + std::to_string(b.width)
                    + " x " + std::to_string(b.height) + " x " + std::to_string(b.nchan)
                    + " and " + std::to_string(a.width) + " x " + std::to_string(a.height)
                    + " x " + std::to_string(a.nchan) + " (" + held->name + ")",
                    "VALUE", "frames");
        }
        frames->push_back(Frame{held, image});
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
    static const char *const methods[] = {"mean", "max", "min", "std", "sum", nullptr};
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
    unsigned threads = std::min<unsigned>(kMaxThreads,
            std::max(1u, std::thread::hardware_concurrency()));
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
    Tcl_CreateObjCommand(interp, "::quorix::tools::project", [](ClientData cd,
            Tcl_Interp *ip, int objc, Tcl_Obj *const objv[]) {
        try {
            return projectCmd(cd, ip, objc, objv);
        } catch (const std::bad_alloc &) {
            return toolError(ip, "not enough memory", "MEMORY");
        }
    }, nullptr, nullptr);
}
