/*
 * mapping.cpp --
 *
 *	put: a held image mapped to 8-bit display values and put into a
 *	photo, with the format's own range choice and row conversion, so that
 *	the pixels are those that the format gives for the same options.
 *	Optionally a rectangle only, shrunk by a whole factor (the mean of
 *	each block, or every k-th sample), and for one channel through a table
 *	of 256 colours (the viewer's colour maps).
 */

#include <tk.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include "base_api.h"
#include "held.h"
#include "records.h"
#include "values.h"

namespace {

/* Bytes of converted rows per put into the photo. */
constexpr std::size_t kBandBytes = 256 * 1024;

/* A colour table: red, green and blue for each display value 0..255. */
constexpr Tcl_Size kColourTableBytes = 256 * 3;

struct PutRequest {
    Tk_PhotoHandle photo = nullptr;
    float min[kMaxChannels] = {};
    float max[kMaxChannels] = {};
    float gamma = 1.0f;
    bool nomap = false;
    std::uint64_t image = 0;
    Rect rect;
    long long shrink = 1;
    bool mean = true;
    long long toX = 0, toY = 0;
    /*
     * -colours: a copy of the 768 bytes, taken when the option is read (a
     * later option may read the same object as a list or a number, which
     * frees its bytes).
     */
    bool coloured = false;
    std::array<std::uint8_t, kColourTableBytes> colours{};
};

/*
 * Tk in this interpreter; its stub table is hooked up once for the
 * process.  Interpreters in other threads may come here at the same time:
 * the lock orders the one hook-up before every use of the table.
 */
bool tkReady(Tcl_Interp *interp) {
    static std::mutex lock;
    static bool hooked = false;
    if (Tcl_PkgPresent(interp, "Tk", nullptr, 0) != nullptr) {
        std::lock_guard<std::mutex> guard(lock);
        if (hooked || Tk_InitStubs(interp, "8.6-", 0) != nullptr) {
            hooked = true;
            return true;
        }
    }
    toolError(interp, "put needs Tk: package require Tk first", "TK");
    return false;
}

/* -min/-max: one value for every channel, or one per channel. */
int parseRangeEnd(Tcl_Interp *interp, Tcl_Obj *obj, const char *option,
        int nchan, float *out) {
    Tcl_Size n = 0;
    Tcl_Obj **e = nullptr;
    if (Tcl_ListObjGetElements(nullptr, obj, &n, &e) != TCL_OK
            || (n != 1 && n != nchan)) {
        return toolError(interp, std::string("invalid ") + option + " \""
                + Tcl_GetString(obj) + "\": should be one number or one per channel",
                "OPTION", option);
    }
    for (int c = 0; c < kMaxChannels; c++) {
        if (c < n || n == 1) {
            if (!parseFloatValue(interp, e[n == 1 ? 0 : c], option, &out[c])) {
                return TCL_ERROR;
            }
        }
    }
    return TCL_OK;
}

int parsePair(Tcl_Interp *interp, Tcl_Obj *obj, const char *option,
        long long *a, long long *b) {
    Tcl_Size n = 0;
    Tcl_Obj **e = nullptr;
    Tcl_WideInt x = 0, y = 0;
    if (Tcl_ListObjGetElements(nullptr, obj, &n, &e) != TCL_OK || n != 2
            || Tcl_GetWideIntFromObj(nullptr, e[0], &x) != TCL_OK
            || Tcl_GetWideIntFromObj(nullptr, e[1], &y) != TCL_OK
            || x < 0 || y < 0 || x > INT_MAX || y > INT_MAX) {
        return toolError(interp, std::string("invalid ") + option + " \""
                + Tcl_GetString(obj) + "\": should be {X Y}, two non-negative integers",
                "OPTION", option);
    }
    *a = x;
    *b = y;
    return TCL_OK;
}

int parsePut(Tcl_Interp *interp, HeldImage &held, int objc,
        Tcl_Obj *const objv[], PutRequest *req) {
    static const char *const names[] = {"-min", "-max", "-gamma", "-nomap",
        "-image", "-region", "-shrink", "-shrinkmode", "-to", "-colours", nullptr};
    enum { MIN, MAX, GAMMA, NOMAP, IMAGE, REGION, SHRINK, SHRINKMODE, TO, COLOURS };
    const FormatOptions &f = held.opts.format;
    const DataLayout &l = held.layout;
    for (int c = 0; c < kMaxChannels; c++) {
        req->min[c] = f.minVal;
        req->max[c] = f.maxVal;
    }
    req->gamma = f.gamma;
    req->nomap = f.nomap != 0;
    req->rect = Rect{0, 0, l.width, l.height};
    for (int i = 3; i < objc; i += 2) {
        int index = 0;
        if (Tcl_GetIndexFromObj(interp, objv[i], names, "option", 0, &index) != TCL_OK) {
            Tcl_SetErrorCode(interp, "QUORIX", "TOOLS", "USAGE", (char *)nullptr);
            return TCL_ERROR;
        }
        if (i + 1 >= objc) {
            return toolError(interp, std::string("no value for option \"")
                    + Tcl_GetString(objv[i]) + "\"", "USAGE");
        }
        Tcl_Obj *v = objv[i + 1];
        int ok = TCL_OK;
        switch (index) {
        case MIN: ok = parseRangeEnd(interp, v, "-min", l.nchan, req->min); break;
        case MAX: ok = parseRangeEnd(interp, v, "-max", l.nchan, req->max); break;
        case GAMMA:
            ok = parseFloatValue(interp, v, "-gamma", &req->gamma)
                    && checkGamma(interp, req->gamma, Tcl_GetString(v)) ? TCL_OK : TCL_ERROR;
            break;
        case NOMAP: {
            int b = 0;
            if (Tcl_GetBooleanFromObj(nullptr, v, &b) != TCL_OK) {
                ok = toolError(interp, std::string("invalid -nomap \"")
                        + Tcl_GetString(v) + "\": should be 0 or 1", "OPTION", "-nomap");
            }
            req->nomap = b != 0;
            break;
        }
        case IMAGE: ok = parseImageIndex(interp, v, held, &req->image); break;
        case REGION: ok = parseRegion(interp, v, l, &req->rect); break;
        case SHRINK: {
            Tcl_WideInt k = 0;
            if (Tcl_GetWideIntFromObj(nullptr, v, &k) != TCL_OK || k < 1 || k > INT_MAX) {
                ok = toolError(interp, std::string("invalid -shrink \"")
                        + Tcl_GetString(v) + "\": should be a positive integer",
                        "OPTION", "-shrink");
            }
            req->shrink = k;
            break;
        }
        case SHRINKMODE: {
            static const char *const modes[] = {"mean", "sample", nullptr};
            int m = 0;
            if (Tcl_GetIndexFromObj(interp, v, modes, "shrink mode", 0, &m) != TCL_OK) {
                Tcl_SetErrorCode(interp, "QUORIX", "TOOLS", "OPTION", "-shrinkmode",
                        (char *)nullptr);
                ok = TCL_ERROR;
            }
            req->mean = m == 0;
            break;
        }
        case COLOURS: {
            Tcl_Size n = 0;
            const unsigned char *bytes = Tcl_GetByteArrayFromObj(v, &n);
            if (bytes == nullptr || n != kColourTableBytes) {
                ok = toolError(interp, "invalid -colours: should be 768 bytes, red, green"
                        " and blue for each display value 0 to 255", "OPTION", "-colours");
            } else if (l.nchan != 1) {
                ok = toolError(interp, "-colours is for images of one channel", "OPTION",
                        "-colours");
            }
            if (ok == TCL_OK) {
                std::memcpy(req->colours.data(), bytes, req->colours.size());
                req->coloured = true;
            }
            break;
        }
        default: ok = parsePair(interp, v, "-to", &req->toX, &req->toY); break;
        }
        if (ok != TCL_OK) return TCL_ERROR;
    }
    req->photo = Tk_FindPhoto(interp, Tcl_GetString(objv[2]));
    if (req->photo == nullptr) {
        return toolError(interp, std::string("image \"") + Tcl_GetString(objv[2])
                + "\" doesn't exist or is not a photo image", "PHOTO");
    }
    return TCL_OK;
}

/*
 * The mapping range of each channel: fixed, given, or as measured.  The
 * image is measured only when a channel's range is to come from it.
 */
ChannelRange chooseRange(HeldImage &held, const PutRequest &req,
        bool unmeasured[kMaxChannels]) {
    bool measure = false;
    for (int c = 0; c < held.layout.nchan; c++) {
        measure |= rangeFromMeasure(req.nomap, req.min[c], req.max[c]);
    }
    const ChannelRange &measured = measure ? held.measuredRange(req.image) : held.noData;
    /* A measurement that found no sample leaves min above max. */
    for (int c = 0; c < held.layout.nchan; c++) {
        unmeasured[c] = rangeFromMeasure(req.nomap, req.min[c], req.max[c])
                && !(measured.min[c] <= measured.max[c]);
    }
    return mappingRange(measured, req.nomap, req.min, req.max);
}

/*
 * The applied range as put returns it: {lo hi} per channel, {NaN NaN}
 * for a channel whose range was to be measured but has no sample to
 * measure (no rows, or none that counts).
 */
Tcl_Obj *appliedRangeObj(const ChannelRange &range, const bool unmeasured[kMaxChannels],
        int nchan) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Tcl_Obj *applied = Tcl_NewListObj(0, nullptr);
    for (int c = 0; c < nchan; c++) {
        Tcl_Obj *pair[2] = {floatObj(unmeasured[c] ? nan : range.min[c]),
                floatObj(unmeasured[c] ? nan : range.max[c])};
        Tcl_ListObjAppendElement(nullptr, applied, Tcl_NewListObj(2, pair));
    }
    return applied;
}

/* Converts rows of held samples of one type into display rows. */
class RowConverter {
public:
    RowConverter(const HeldImage &held, const ChannelRange &range,
            const PutRequest &req, long long pixels)
        : l_(held.layout), pixelType_(formatPixelType(held.layout.type)) {
        map_.nchan = l_.nchan;
        map_.shown = l_.nchan >= 3 ? 3 : 1;
        if (req.gamma != 1.0f) {
            buildGammaTable(req.gamma, gamma_);
            map_.gamma = gamma_;
        }
        if (pixelType_ == PIXEL_SHORT) {
            setShortMapping(range, &map_);
            if (pixels >= static_cast<long long>(kShortLutMinPixels)) {
                luts_.resize(kShortValues * map_.shown);
                attachShortLuts(&map_, luts_.data());
            }
        } else {
            setFloatMapping(range, &map_);
        }
    }

    int shown() const { return map_.shown; }

    /*
     * Converts pixels samples of the given type (the held type, or float
     * for shrunk means of types mapped through float).
     */
    void convert(const void *src, std::size_t pixels, std::uint8_t *out) {
        switch (pixelType_) {
        case PIXEL_FLOAT:
            convertFloatRow(static_cast<const float *>(src), pixels, map_, out);
            break;
        case PIXEL_SHORT:
            convertShortRow(static_cast<const std::uint16_t *>(src), pixels, map_, out);
            break;
        case PIXEL_BYTE:
            convertByteRow(static_cast<const std::uint8_t *>(src), pixels, map_, out);
            break;
        default:
            floats_.resize(pixels * l_.nchan);
            samplesToFloat(l_.type, src, floats_.size(), floats_.data());
            convertFloatRow(floats_.data(), pixels, map_, out);
            break;
        }
    }

    /* Converts block means (as doubles) in the held type's mapping. */
    void convertMeans(const double *means, std::size_t pixels, std::uint8_t *out) {
        std::size_t n = pixels * l_.nchan;
        switch (pixelType_) {
        case PIXEL_SHORT:
            convertShortRow(rounded<std::uint16_t>(means, n).data(), pixels, map_, out);
            break;
        case PIXEL_BYTE:
            convertByteRow(rounded<std::uint8_t>(means, n).data(), pixels, map_, out);
            break;
        default: {
            /* Integer types mapped through float: their means rounded too. */
            const bool integer = !isFloatType(l_.type);
            floats_.resize(n);
            for (std::size_t i = 0; i < n; i++) {
                floats_[i] = static_cast<float>(integer ? std::round(means[i]) : means[i]);
            }
            convertFloatRow(floats_.data(), pixels, map_, out);
            break;
        }
        }
    }

private:
    /* Means of integer samples, rounded to the type (not a number: 0). */
    template <class I>
    static std::vector<I> rounded(const double *means, std::size_t n) {
        std::vector<I> v(n);
        for (std::size_t i = 0; i < n; i++) {
            v[i] = std::isnan(means[i]) ? 0 : static_cast<I>(std::lround(means[i]));
        }
        return v;
    }

    const DataLayout &l_;
    int pixelType_;
    RowMapping map_{};
    float gamma_[kGammaEntries];
    std::vector<std::uint8_t> luts_;
    std::vector<float> floats_;
};

/* Sums of one block row of samples into sums and counts (numbers only). */
template <class T>
void addBlockRow(const T *row, const Rect &r, long long k, int nchan,
        std::size_t outW, double *sums, std::uint32_t *counts) {
    for (std::size_t i = 0; i < outW; i++) {
        long long x0 = r.x + static_cast<long long>(i) * k;
        long long x1 = std::min(x0 + k, r.x + r.w);
        for (long long x = x0; x < x1; x++) {
            for (int c = 0; c < nchan; c++) {
                double v = static_cast<double>(row[x * nchan + c]);
                if (v != v) continue;
                sums[i * nchan + c] += v;
                counts[i * nchan + c]++;
            }
        }
    }
}

class PhotoWriter {
public:
    PhotoWriter(Tcl_Interp *interp, const PutRequest &req, std::size_t outW,
            int shown)
        : interp_(interp), req_(req), outW_(outW), shown_(shown),
          rowBytes_(outW * static_cast<std::size_t>(shown)) {
        band_ = rowBytes_ > 0 ? std::max<std::size_t>(1, kBandBytes / rowBytes_) : 1;
        buffer_.resize(band_ * rowBytes_);
    }

    std::uint8_t *row() { return buffer_.data() + filled_ * rowBytes_; }

    /* The row just filled is complete; puts the band when it is full. */
    int done() {
        filled_++;
        return filled_ == band_ ? flush() : TCL_OK;
    }

    int flush() {
        if (filled_ == 0) return TCL_OK;
        Tk_PhotoImageBlock block;
        block.pixelPtr = buffer_.data();
        block.width = static_cast<int>(outW_);
        block.height = static_cast<int>(filled_);
        block.pitch = static_cast<int>(rowBytes_);
        block.pixelSize = shown_;
        block.offset[0] = 0;
        block.offset[1] = shown_ > 1 ? 1 : 0;
        block.offset[2] = shown_ > 1 ? 2 : 0;
        block.offset[3] = 0;
        int rc = Quorix_PutPhotoBlock(interp_, req_.photo, &block,
                static_cast<int>(req_.toX), static_cast<int>(req_.toY + y_),
                block.width, block.height, 0);
        y_ += static_cast<long long>(filled_);
        filled_ = 0;
        return rc;
    }

private:
    Tcl_Interp *interp_;
    const PutRequest &req_;
    std::size_t outW_;
    int shown_;
    std::size_t rowBytes_;
    std::size_t band_;
    std::size_t filled_ = 0;
    long long y_ = 0;
    std::vector<std::uint8_t> buffer_;
};

int putRows(Tcl_Interp *interp, HeldImage &held, const PutRequest &req,
        std::size_t outW, std::size_t outH, RowConverter &conv) {
    const DataLayout &l = held.layout;
    const Rect &r = req.rect;
    const long long k = req.shrink;
    const bool coloured = req.coloured;
    PhotoWriter out(interp, req, outW, coloured ? 3 : conv.shown());
    std::vector<std::uint8_t> grey(coloured ? outW : 0);
    std::vector<std::uint8_t> gathered;
    std::vector<double> sums;
    std::vector<std::uint32_t> counts;
    if (k > 1 && !req.mean) gathered.resize(outW * l.nchan * l.sampleSize);
    if (k > 1 && req.mean) {
        sums.resize(outW * l.nchan);
        counts.resize(outW * l.nchan);
    }
    const std::size_t pixelBytes = l.nchan * l.sampleSize;
    for (std::size_t oy = 0; oy < outH; oy++) {
        long long y0 = r.y + static_cast<long long>(oy) * k;
        std::uint8_t *dst = coloured ? grey.data() : out.row();
        if (k == 1 || !req.mean) {
            const std::uint8_t *src = held.imageRow(req.image, static_cast<std::uint64_t>(y0));
            if (src == nullptr) {
                std::memset(dst, 0, outW * conv.shown());
            } else if (k == 1) {
                conv.convert(src + static_cast<std::size_t>(r.x) * pixelBytes, outW, dst);
            } else {
                for (std::size_t i = 0; i < outW; i++) {
                    std::memcpy(gathered.data() + i * pixelBytes,
                            src + static_cast<std::size_t>(r.x + static_cast<long long>(i) * k) * pixelBytes,
                            pixelBytes);
                }
                conv.convert(gathered.data(), outW, dst);
            }
        } else {
            std::fill(sums.begin(), sums.end(), 0.0);
            std::fill(counts.begin(), counts.end(), 0u);
            bool any = false;
            for (long long y = y0; y < std::min(y0 + k, r.y + r.h); y++) {
                const std::uint8_t *src = held.imageRow(req.image, static_cast<std::uint64_t>(y));
                if (src == nullptr) continue;
                any = true;
                withSampleType(l.type, [&](auto *tag) {
                    using T = std::remove_pointer_t<decltype(tag)>;
                    addBlockRow(reinterpret_cast<const T *>(src), r, k, l.nchan,
                            outW, sums.data(), counts.data());
                });
            }
            if (!any) {
                std::memset(dst, 0, outW * conv.shown());
            } else {
                for (std::size_t i = 0; i < sums.size(); i++) {
                    sums[i] = counts[i] ? sums[i] / counts[i]
                                        : std::numeric_limits<double>::quiet_NaN();
                }
                conv.convertMeans(sums.data(), outW, dst);
            }
        }
        if (coloured) {
            std::uint8_t *rgb = out.row();
            for (std::size_t i = 0; i < outW; i++) {
                std::memcpy(rgb + 3 * i, req.colours.data() + 3 * static_cast<std::size_t>(grey[i]), 3);
            }
        }
        if (out.done() != TCL_OK) return TCL_ERROR;
    }
    return out.flush();
}

} // namespace

int heldPut(Tcl_Interp *interp, HeldImage &held, int objc, Tcl_Obj *const objv[]) {
    if (objc < 3 || objc % 2 == 0) {
        if (objc >= 3) {
            return toolError(interp, std::string("no value for option \"")
                    + Tcl_GetString(objv[objc - 1]) + "\"", "USAGE");
        }
        Tcl_WrongNumArgs(interp, 2, objv, "PHOTO ?-option value ...?");
        return TCL_ERROR;
    }
    if (!tkReady(interp)) return TCL_ERROR;
    PutRequest req;
    if (parsePut(interp, held, objc, objv, &req) != TCL_OK) return TCL_ERROR;
    bool unmeasured[kMaxChannels] = {};
    ChannelRange range = chooseRange(held, req, unmeasured);
    Tcl_Obj *applied = appliedRangeObj(range, unmeasured, held.layout.nchan);
    ObjRef hold(applied);

    const Rect &r = req.rect;
    auto outW = static_cast<std::size_t>((r.w + req.shrink - 1) / req.shrink);
    auto outH = static_cast<std::size_t>((r.h + req.shrink - 1) / req.shrink);
    if (outW > 0 && outH > 0) {
        if (req.toX + static_cast<long long>(outW) > INT_MAX
                || req.toY + static_cast<long long>(outH) > INT_MAX) {
            return toolError(interp, "the photo would be too large", "SIZE");
        }
        RowConverter conv(held, range, req, r.w * r.h);
        if (Tk_PhotoExpand(interp, req.photo, static_cast<int>(req.toX + outW),
                    static_cast<int>(req.toY + outH)) != TCL_OK
                || putRows(interp, held, req, outW, outH, conv) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    Tcl_SetObjResult(interp, applied);
    return TCL_OK;
}
