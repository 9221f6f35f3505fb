/*
 * display.cpp --
 *
 *	A held image mapped to display values, row by row: the format's own
 *	range choice and row conversion for 8 bits, the same normalisation
 *	kept at 16 bits, block means and sampling for shrinking, and the
 *	colour tables of one-channel images.
 */

#include "display.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "records.h"
#include "values.h"

// Turns mapping options and a held image into rows of display values. A request starts from
// initMapping, takes option values one at a time through parseMappingValue, and goes to
// chooseRange, whose range the DisplayRows constructor builds its tables from. After that, row8,
// rows8, row16 and rowValues fetch data through source, which hands back stored samples, gathered
// samples or block means, and convert it for their own output type. The scratch buffers belong to
// the object and are reused from row to row, so one DisplayRows must not serve two calls at once,
// and a source row must be used up before the next is fetched.
const char *const kMappingOptionNames[kMappingOptionCount] = {"-min", "-max",
    "-gamma", "-nomap", "-image", "-region", "-shrink", "-shrinkmode", "-colours", "-bytes"};

namespace {

/* -min/-max: one value for every channel, or one per channel. */
int parseRangeEnd(Tcl_Interp *interp, Tcl_Obj *obj, const char *option,
        int nchan, float *out) {
    // Tcl gets a null interpreter here, so a value that is no list and a list of the wrong length
    // both end in the same message below.
    Tcl_Size n = 0;
    Tcl_Obj **e = nullptr;
    if (Tcl_ListObjGetElements(nullptr, obj, &n, &e) != TCL_OK
            || (n != 1 && n != nchan)) {
        return toolError(interp, std::string("invalid ") + option + " \""
                + Tcl_GetString(obj) + "\": should be one number or one per channel",
                "OPTION", option);
    }
    // A single number fills all kMaxChannels slots, while a list sets its own channels and leaves
    // later slots alone: "0 10 20" on three channels sets slots 0 to 2. Slots written before a bad
    // element keep their new values, so the request is not to be used after an error.
    for (int c = 0; c < kMaxChannels; c++) {
        if (c < n || n == 1) {
            if (!parseFloatValue(interp, e[n == 1 ? 0 : c], option, &out[c])) {
                return TCL_ERROR;
            }
        }
    }
    return TCL_OK;
}

/* A value 0..1 (or not a number) at 16 bits, rounded; not a number: 0. */
inline std::uint16_t quantise16(double v) {
    // Adding a half before the cut to an integer rounds to nearest: 0.5 gives 32767.5 + 0.5 =
    // 32768.
    double x = v * 65535.0 + 0.5;
    // Written as a negated comparison so that not-a-number, which fails any ordering test, also
    // leaves here. Both limits must come before the cast, because casting a double outside the
    // type's range is undefined.
    if (!(x >= 0.0)) return 0;
    if (x >= 65535.0) return 65535;
    return static_cast<std::uint16_t>(x);
}

/* A float sample's normalised value for 16-bit output, in double: (v -
   min) / (max - min), limited to 0..1 (not a number stays so).  Finer
   than the format's float steps, which 256 levels do not show but 65536
   would. */
inline double normalise16(float v, double min, double span) {
    // With a span of 0, a value above min divides to infinity and becomes 1, a value below it
    // becomes 0, and min itself gives 0/0, not a number. Not-a-number fails both comparisons below
    // and passes through to quantise16, which makes it 0.
    double n = (static_cast<double>(v) - min) / span;
    if (n < 0.0) n = 0.0;
    if (n > 1.0) n = 1.0;
    return n;
}

/* A stored value as it is at 16 bits: rounded, limited; not a number: 0. */
inline std::uint16_t stored16(double v) {
    // Halves go up, towards positive infinity: 2.5 becomes 3 and -0.5 becomes 0.
    double x = std::floor(v + 0.5);
    if (!(x >= 0.0)) return 0;
    if (x >= 65535.0) return 65535;
    return static_cast<std::uint16_t>(x);
}

/* Means of integer samples, rounded to the type (not a number: 0). */
template <class I>
void roundMeans(const double *means, std::size_t n, std::vector<I> &out) {
    out.resize(n);
    for (std::size_t i = 0; i < n; i++) {
        out[i] = std::isnan(means[i]) ? 0 : static_cast<I>(std::lround(means[i]));
    }
}

/*
 * A block mean of a type mapped through float: rounded (half away from 0)
 * for integer types, as the means of 8- and 16-bit samples are.
 */
inline float meanAsFloat(SampleType type, double mean) {
    // Rounding happens in double, before narrowing, and sends halves the same way as lround in
    // roundMeans: -2.5 becomes -3.
    return static_cast<float>(isFloatType(type) ? mean : std::round(mean));
}

/* Sums of one block row of samples into sums and counts (numbers only). */
template <class T>
void addBlockRow(const T *row, const Rect &r, long long k, int nchan,
        std::size_t outW, double *sums, std::uint32_t *counts) {
    for (std::size_t i = 0; i < outW; i++) {
        long long x0 = r.x + static_cast<long long>(i) * k;
        // The last block is cut at the region's right edge. With x 10, width 7 and k 3 the blocks
        // cover columns 10-12, 13-15 and 16 alone.
        long long x1 = std::min(x0 + k, r.x + r.w);
        for (long long x = x0; x < x1; x++) {
            for (int c = 0; c < nchan; c++) {
                double v = static_cast<double>(row[x * nchan + c]);
                // Not-a-number is the one value unequal to itself. It is skipped per channel,
                // which is why counts are kept per channel too; infinities are summed like other
                // values.
                if (v != v) continue;
                sums[i * nchan + c] += v;
                counts[i * nchan + c]++;
            }
        }
    }
}

} // namespace

// Sets the defaults from the options the image is held with, and the whole image as region. It
// must run before parseMappingValue, whose results for these fields it would overwrite; image,
// shrink, mean, mapBytes and colours are left as they are.
void initMapping(const HeldImage &held, MappingRequest *req) {
    const FormatOptions &f = held.opts.format;
    for (int c = 0; c < kMaxChannels; c++) {
        req->min[c] = f.minVal;
        req->max[c] = f.maxVal;
    }
    req->gamma = f.gamma;
    req->nomap = f.nomap != 0;
    req->rect = Rect{0, 0, held.layout.width, held.layout.height};
}

// Stores one parsed option in the request, checking it against the held image where the image sets
// the limits. A rejected -gamma may already have replaced req->gamma, so the request should be
// dropped on TCL_ERROR.
int parseMappingValue(Tcl_Interp *interp, const HeldImage &held, int option,
        Tcl_Obj *v, MappingRequest *req) {
    const DataLayout &l = held.layout;
    switch (option) {
    case kOptMin: return parseRangeEnd(interp, v, "-min", l.nchan, req->min);
    case kOptMax: return parseRangeEnd(interp, v, "-max", l.nchan, req->max);
    case kOptGamma:
        return parseFloatValue(interp, v, "-gamma", &req->gamma)
                && checkGamma(interp, req->gamma, Tcl_GetString(v)) ? TCL_OK : TCL_ERROR;
    case kOptNomap: {
        int b = 0;
        if (Tcl_GetBooleanFromObj(nullptr, v, &b) != TCL_OK) {
            return toolError(interp, std::string("invalid -nomap \"")
                    + Tcl_GetString(v) + "\": should be 0 or 1", "OPTION", "-nomap");
        }
        req->nomap = b != 0;
        return TCL_OK;
    }
    case kOptImage: return parseImageIndex(interp, v, held, &req->image);
    case kOptRegion: return parseRegion(interp, v, l, &req->rect);
    case kOptShrink: {
        Tcl_WideInt k = 0;
        // The upper limit keeps the rounding up of sizes in the DisplayRows constructor, and the
        // products of row or column and factor, well inside long long.
        if (Tcl_GetWideIntFromObj(nullptr, v, &k) != TCL_OK || k < 1 || k > INT_MAX) {
            return toolError(interp, std::string("invalid -shrink \"")
                    + Tcl_GetString(v) + "\": should be a positive integer",
                    "OPTION", "-shrink");
        }
        req->shrink = k;
        return TCL_OK;
    }
    case kOptBytes: {
        static const char *const ways[] = {"stored", "mapped", nullptr};
        int w = 0;
        if (Tcl_GetIndexFromObj(interp, v, ways, "way of showing bytes", 0, &w) != TCL_OK) {
            // Tcl_GetIndexFromObj has left its message in the interpreter along with an error code
            // of Tcl's own; this puts the package's code in its place and keeps the message.
            Tcl_SetErrorCode(interp, "QUORIX", "TOOLS", "OPTION", "-bytes", (char *)nullptr);
            return TCL_ERROR;
        }
        // Relies on the order of the words above: index 1 is "mapped". In the same way,
        // -shrinkmode takes index 0 as "mean".
        req->mapBytes = w == 1;
        return TCL_OK;
    }
    case kOptShrinkMode: {
        static const char *const modes[] = {"mean", "sample", nullptr};
        int m = 0;
        if (Tcl_GetIndexFromObj(interp, v, modes, "shrink mode", 0, &m) != TCL_OK) {
            Tcl_SetErrorCode(interp, "QUORIX", "TOOLS", "OPTION", "-shrinkmode",
                    (char *)nullptr);
            return TCL_ERROR;
        }
        req->mean = m == 0;
        return TCL_OK;
    }
    default: {
        /* Copied: a later option may read the same object as a number and
           free its bytes. */
        Tcl_Size n = 0;
        const unsigned char *bytes = Tcl_GetByteArrayFromObj(v, &n);
        // The colour of display value v is the three bytes from 3 * v, as row8 reads them: value
        // 10 uses bytes 30 to 32. A table of another length would make that lookup wrong or run
        // past its end.
        if (bytes == nullptr || n != static_cast<Tcl_Size>(kColourTableBytes)) {
            return toolError(interp, "invalid -colours: should be 768 bytes, red, green"
                    " and blue for each display value 0 to 255", "OPTION", "-colours");
        }
        // The lookup in row8 takes one grey byte per pixel, so there must be a single channel to
        // index the table with.
        if (l.nchan != 1) {
            return toolError(interp, "-colours is for images of one channel", "OPTION",
                    "-colours");
        }
        req->colours.assign(bytes, bytes + kColourTableBytes);
        return TCL_OK;
    }
    }
}

// Gives the range that the rows are then mapped with. Stored bytes have a fixed one; otherwise the
// image's measured range is asked for if at least one channel needs it, and mappingRange settles
// the ends.
ChannelRange chooseRange(HeldImage &held, const MappingRequest &req) {
    if (held.layout.type == SampleType::UInt8 && !req.mapBytes) {
        /* Shown as they are, whatever the range: that is the one applied. */
        ChannelRange stored;
        for (int c = 0; c < kMaxChannels; c++) {
            stored.min[c] = 0.0f;
            stored.max[c] = 255.0f;
        }
        return stored;
    }
    bool measure = false;
    for (int c = 0; c < held.layout.nchan; c++) {
        // Runs over all stored channels, not just those shown, so an open end on a fourth channel
        // also causes a measurement.
        measure |= rangeFromMeasure(req.nomap, req.min[c], req.max[c]);
    }
    return mappingRange(measure ? held.measuredRange(req.image) : held.noData,
            req.nomap, req.min, req.max);
}

// The new list has no reference yet: the caller must hand it to Tcl, for example as a result, or
// free it.
Tcl_Obj *rangeListObj(const ChannelRange &range, int nchan) {
    Tcl_Obj *applied = Tcl_NewListObj(0, nullptr);
    for (int c = 0; c < nchan; c++) {
        Tcl_Obj *pair[2] = {floatObj(range.min[c]), floatObj(range.max[c])};
        Tcl_ListObjAppendElement(nullptr, applied, Tcl_NewListObj(2, pair));
    }
    return applied;
}

DisplayRows::DisplayRows(const HeldImage &held, const ChannelRange &range,
        const MappingRequest &req)
    : held_(held), l_(held.layout), req_(req),
      /* Mapped bytes take the path of the types that the format lacks. */
      pixelType_(req.mapBytes && held.layout.type == SampleType::UInt8
              ? -1 : formatPixelType(held.layout.type)),
      coloured_(!req.colours.empty()) {
    const Rect &r = req.rect;
    // Rounded up, so that a partial block at the edge still gets a pixel: width 7 at shrink 3
    // gives (7 + 2) / 3 = 3.
    outW_ = static_cast<std::size_t>((r.w + req.shrink - 1) / req.shrink);
    outH_ = static_cast<std::size_t>((r.h + req.shrink - 1) / req.shrink);
    map_.nchan = l_.nchan;
    // Two channels show the first one, and four show the first three.
    map_.shown = l_.nchan >= 3 ? 3 : 1;
    // A gamma of exactly 1 builds no table; row16 takes a null map_.gamma as no curve.
    if (req.gamma != 1.0f) {
        buildGammaTable(req.gamma, gamma_);
        map_.gamma = gamma_;
    }
    if (pixelType_ == PIXEL_SHORT) {
        setShortMapping(range, &map_);
        // The tables cost kShortValues entries per shown channel, so the region's pixel count
        // decides whether they are worth building. luts_ must have its final size before it is
        // attached, since a later resize could move the storage.
        if (shortLutPays(map_, static_cast<std::size_t>(r.w) * static_cast<std::size_t>(r.h))) {
            luts_.resize(kShortValues * map_.shown);
            attachShortLuts(&map_, luts_.data());
        }
    } else {
        setFloatMapping(range, &map_);
    }
    for (int c = 0; c < map_.shown; c++) {
        // Taken in double because the difference of two floats can exceed the float range: -3e38
        // to 3e38 spans 6e38.
        min16_[c] = static_cast<double>(range.min[c]);
        span16_[c] = static_cast<double>(range.max[c]) - min16_[c];
    }
    const std::size_t n = outW_ * static_cast<std::size_t>(l_.nchan);
    // Sized for all stored channels, not the shown ones, because the channels to show are picked
    // later, during conversion.
    if (req.shrink > 1 && !req.mean) gathered_.resize(n * l_.sampleSize);
    if (req.shrink > 1 && req.mean) {
        sums_.resize(n);
        counts_.resize(n);
    }
    if (coloured_) grey_.resize(outW_);
}

// Fetches the data of output row oy. Of the two pointers in the result at most one is set; both
// stay null when the data lacks the rows, and each caller then fills in its own value for missing
// data. Pointers into gathered_ or sums_ hold until the next call.
DisplayRows::SourceRow DisplayRows::source(std::size_t oy) {
    const Rect &r = req_.rect;
    const long long k = req_.shrink;
    const std::size_t pixelBytes = l_.nchan * l_.sampleSize;
    // With region y 5 and shrink 4, output row 2 starts at image row 13 and covers rows 13 to 16.
    long long y0 = r.y + static_cast<long long>(oy) * k;
    SourceRow row;
    if (k == 1 || !req_.mean) {
        const std::uint8_t *src = held_.imageRow(req_.image, static_cast<std::uint64_t>(y0));
        if (src == nullptr) return row;
        if (k == 1) {
            row.samples = src + static_cast<std::size_t>(r.x) * pixelBytes;
            return row;
        }
        // Sampling takes the top left pixel of each block, with all its channels. The last one
        // stays inside the region because outW_ is rounded up from the width: for x 10, width 7
        // and k 3 the columns are 10, 13 and 16.
        for (std::size_t i = 0; i < outW_; i++) {
            std::memcpy(gathered_.data() + i * pixelBytes,
                    src + static_cast<std::size_t>(r.x + static_cast<long long>(i) * k) * pixelBytes,
                    pixelBytes);
        }
        row.samples = gathered_.data();
        return row;
    }
    // sums_ still holds the means of the previous row, so both buffers must be cleared first.
    std::fill(sums_.begin(), sums_.end(), 0.0);
    std::fill(counts_.begin(), counts_.end(), 0u);
    bool any = false;
    for (long long y = y0; y < std::min(y0 + k, r.y + r.h); y++) {
        const std::uint8_t *src = held_.imageRow(req_.image, static_cast<std::uint64_t>(y));
        // Missing rows are left out of the mean instead of counting as 0; the block row is missing
        // only when none of its rows is there.
        if (src == nullptr) continue;
        any = true;
        // The tag pointer carries just the sample type into the lambda; it is not read through.
        withSampleType(l_.type, [&](auto *tag) {
            using T = std::remove_pointer_t<decltype(tag)>;
            addBlockRow(reinterpret_cast<const T *>(src), r, k, l_.nchan,
                    outW_, sums_.data(), counts_.data());
        });
    }
    if (!any) return row;
    // The sums become means in place. A block without a single number has count 0 and becomes
    // not-a-number, which the integer converters turn into 0.
    for (std::size_t i = 0; i < sums_.size(); i++) {
        sums_[i] = counts_[i] ? sums_[i] / counts_[i]
                              : std::numeric_limits<double>::quiet_NaN();
    }
    row.means = sums_.data();
    return row;
}

void DisplayRows::convert8(const void *src, std::size_t pixels, std::uint8_t *out) {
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
        // Types without a converter of their own, and bytes to be mapped, go through floats. The
        // resize must come first, since floats_.size() is the sample count passed on.
        floats_.resize(pixels * l_.nchan);
        samplesToFloat(l_.type, src, floats_.size(), floats_.data());
        convertFloatRow(floats_.data(), pixels, map_, out);
        break;
    }
}

void DisplayRows::convertMeans8(const double *means, std::size_t pixels,
        std::uint8_t *out) {
    std::size_t n = pixels * l_.nchan;
    // Integer means are rounded back to the sample type first, so that a shrunk row goes through
    // the same converter and tables as stored samples do. The default case also takes float
    // images, whose means stay unrounded.
    switch (pixelType_) {
    case PIXEL_SHORT: {
        std::vector<std::uint16_t> v;
        roundMeans(means, n, v);
        convertShortRow(v.data(), pixels, map_, out);
        break;
    }
    case PIXEL_BYTE: {
        std::vector<std::uint8_t> v;
        roundMeans(means, n, v);
        convertByteRow(v.data(), pixels, map_, out);
        break;
    }
    default:
        floats_.resize(n);
        for (std::size_t i = 0; i < n; i++) floats_[i] = meanAsFloat(l_.type, means[i]);
        convertFloatRow(floats_.data(), pixels, map_, out);
        break;
    }
}

// Writes outW_ pixels: three bytes each with a colour table, otherwise map_.shown bytes each.
void DisplayRows::row8(std::size_t oy, std::uint8_t *out) {
    SourceRow src = source(oy);
    std::uint8_t *dst = coloured_ ? grey_.data() : out;
    if (src.samples != nullptr) {
        convert8(src.samples, outW_, dst);
    } else if (src.means != nullptr) {
        convertMeans8(src.means, outW_, dst);
    } else {
        // A missing row becomes display value 0, which under a colour table shows as the table's
        // first colour, not necessarily black.
        std::memset(dst, 0, outW_ * static_cast<std::size_t>(map_.shown));
    }
    if (coloured_) {
        for (std::size_t i = 0; i < outW_; i++) {
            std::memcpy(out + 3 * i, req_.colours.data() + 3 * static_cast<std::size_t>(grey_[i]), 3);
        }
    }
}

void DisplayRows::rows8(std::size_t oy, std::size_t n, std::uint8_t *out) {
    const Rect &r = req_.rect;
    const std::size_t rowBytes = outW_ * static_cast<std::size_t>(channels());
    /*
     * Whole rows of a top-down image lie back to back: they convert in
     * one call, as one long row.
     */
    bool runs = n > 1 && req_.shrink == 1 && !coloured_ && r.x == 0
            && r.w == static_cast<long long>(l_.width) && l_.scanOrder == SCAN_TOP_DOWN
            && held_.imageRow(req_.image, static_cast<std::uint64_t>(r.y) + oy + n - 1) != nullptr;
    // Colour tables, shrinking and partial widths need work per row and go through row8. So does a
    // span whose last row is missing, because a single call would read past the data. For types
    // converted through floats, floats_ grows to hold the whole run.
    if (runs) {
        convert8(held_.imageRow(req_.image, static_cast<std::uint64_t>(r.y) + oy), outW_ * n, out);
        return;
    }
    for (std::size_t i = 0; i < n; i++) row8(oy + i, out + i * rowBytes);
}

// Writes outW_ * map_.shown values. The colour table plays no part here.
void DisplayRows::row16(std::size_t oy, std::uint16_t *out) {
    SourceRow src = source(oy);
    const int shown = map_.shown;
    const std::size_t n = outW_ * static_cast<std::size_t>(shown);
    if (src.samples == nullptr && src.means == nullptr) {
        std::memset(out, 0, n * sizeof *out);
        return;
    }
    const int nchan = l_.nchan;
    /* The samples as the mapping takes them: 16-bit, bytes or floats. */
    const std::uint16_t *shorts = nullptr;
    const std::uint8_t *bytes = nullptr;
    const float *floats = nullptr;
    // Declared outside the branches because shorts and bytes may point into them until the final
    // loop ends.
    std::vector<std::uint16_t> roundedShorts;
    std::vector<std::uint8_t> roundedBytes;
    const std::size_t all = outW_ * static_cast<std::size_t>(nchan);
    // Neither range nor gamma is applied, and nothing is stretched to 16 bits: a byte of 200 stays
    // 200, a float of 1.6 becomes 2 and 70000 is limited to 65535.
    if (req_.nomap) {
        /* The values as stored. */
        for (std::size_t i = 0; i < outW_; i++) {
            for (int c = 0; c < shown; c++) {
                std::size_t j = i * nchan + c;
                out[i * shown + c] = stored16(src.samples != nullptr
                        ? sampleValue(l_.type, src.samples, j) : src.means[j]);
            }
        }
        return;
    }
    if (pixelType_ == PIXEL_SHORT) {
        if (src.samples != nullptr) {
            shorts = reinterpret_cast<const std::uint16_t *>(src.samples);
        } else {
            roundMeans(src.means, all, roundedShorts);
            shorts = roundedShorts.data();
        }
    } else if (pixelType_ == PIXEL_BYTE) {
        if (src.samples != nullptr) {
            bytes = src.samples;
        } else {
            roundMeans(src.means, all, roundedBytes);
            bytes = roundedBytes.data();
        }
    } else {
        floats_.resize(all);
        if (src.samples != nullptr && pixelType_ == PIXEL_FLOAT) {
            std::memcpy(floats_.data(), src.samples, all * sizeof(float));
        } else if (src.samples != nullptr) {
            samplesToFloat(l_.type, src.samples, all, floats_.data());
        } else {
            for (std::size_t i = 0; i < all; i++) floats_[i] = meanAsFloat(l_.type, src.means[i]);
        }
        floats = floats_.data();
    }
    const float *g = map_.gamma;
    for (std::size_t i = 0; i < outW_; i++) {
        for (int c = 0; c < shown; c++) {
            // Input advances by stored channels and output by shown ones: with four channels,
            // pixel 2 reads samples 8 to 10 and writes 6 to 8.
            std::size_t j = i * nchan + c;
            std::uint16_t v;
            if (bytes != nullptr) {
                // Multiplying by 257 stretches 0..255 exactly over 0..65535: 128 becomes 32896 and
                // 255 becomes 65535.
                v = static_cast<std::uint16_t>(bytes[j] * 257u);
            } else if (shorts != nullptr) {
                v = normaliseShort(shorts[j], map_.scale[c], map_.offset[c]);
                if (g != nullptr) {
                    // The curve works on 0..1, so the 16-bit value is scaled down for it and
                    // quantised again afterwards.
                    v = quantise16(gammaCurve(static_cast<float>(
                            static_cast<double>(v) / 65535.0), g));
                }
            } else {
                double nv = normalise16(floats[j], min16_[c], span16_[c]);
                v = quantise16(g != nullptr ? gammaCurve(static_cast<float>(nv), g) : nv);
            }
            out[i * shown + c] = v;
        }
    }
}

// Gives the image's own values, without range, gamma or colours. Unlike in row8, means of integer
// samples are not rounded, so 2.5 stays 2.5.
template <class Out>
void DisplayRows::values(std::size_t oy, Out *out) {
    SourceRow src = source(oy);
    const std::size_t shown = static_cast<std::size_t>(map_.shown);
    const std::size_t nchan = static_cast<std::size_t>(l_.nchan);
    if (src.samples == nullptr && src.means == nullptr) {
        // Not-a-number, so that a missing row can be told from samples that are 0.
        std::fill(out, out + outW_ * shown, std::numeric_limits<Out>::quiet_NaN());
        return;
    }
    withSampleType(l_.type, [&](auto *tag) {
        using T = std::remove_pointer_t<decltype(tag)>;
        const T *p = reinterpret_cast<const T *>(src.samples);
        // The straight copy needs equal types and all channels shown; with four channels it would
        // write the fourth one too. p is null when the row consists of means.
        if (std::is_same_v<T, Out> && p != nullptr && shown == nchan) {
            std::memcpy(out, p, outW_ * nchan * sizeof(Out)); /* as they are */
            return;
        }
        for (std::size_t i = 0; i < outW_; i++) {
            for (std::size_t c = 0; c < shown; c++) {
                std::size_t j = i * nchan + c;
                out[i * shown + c] = p != nullptr ? static_cast<Out>(p[j])
                                                  : static_cast<Out>(src.means[j]);
            }
        }
    });
}

void DisplayRows::rowValues(std::size_t oy, float *out) { values(oy, out); }
void DisplayRows::rowValues(std::size_t oy, double *out) { values(oy, out); }
