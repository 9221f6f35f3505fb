/*
 * export.cpp --
 *
 *	export: a held image written as a PNG, TIFF, PGM or PPM file without
 *	Tk.  8-bit values are the display values of put (the format's own
 *	mapping), 16-bit ones the same mapping kept at 16 bits or the values
 *	as stored, 32-bit and 64-bit ones (TIFF) the samples' values.  A
 *	stack may go to one TIFF file, a page per image.
 */

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "display.h"
#include "encode.h"
#include "held.h"
#include "optionwords.h"
#include "threads.h"
#include "values.h"

namespace {

// Turns one image of a held stack, or the whole stack, into a picture file. heldExport parses the
// options into an ExportRequest, settles the kind, checks it against depth, channels and pages,
// chooses a mapping range per page and describes the result in a Picture. The encoder then gets
// its rows through makeSource, whose ExportRows objects map samples on demand, so no whole image
// is built here. The options and sizes are checked before the output file is opened, so a refused
// request leaves an existing file as it was.
enum class Kind { Png, Tiff, Pgm, Ppm, Pnm };
// Indexed by Kind: parseExport casts the index found here straight to the enum, and heldExport
// looks names up the other way, so both lists must keep one order. The null ends the table for
// Tcl_GetIndexFromObj.
const char *const kKindNames[] = {"png", "tiff", "pgm", "ppm", "pnm", nullptr};

/* zlib's level for PNG data (with the filtered strategy and the most
   memory, as PIL uses): files no larger than its default ones. */
constexpr int kPngLevel = 6;
/* Most threads that compress one PNG file. */
constexpr int kMaxThreads = 64;

struct ExportRequest {
    MappingRequest map;
    bool all = false;
    bool kindGiven = false;
    Kind kind = Kind::Png;
    int depth = 8;
    int threads = 1;
};

std::string quoted(const std::string &s) { return "\"" + s + "\""; }

/* The kind that a file name's extension names, if any. */
bool kindFromName(const std::string &path, Kind *kind) {
    // A dot before the last slash belongs to a directory: in a.b/photo the dot is at 1 and the
    // slash at 3, so the name has no extension. The extension is lowered before the lookup, so
    // x.TIF counts as tif.
    std::size_t dot = path.find_last_of('.');
    std::size_t slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
            [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static const struct { const char *ext; Kind kind; } table[] = {
        {"png", Kind::Png}, {"tif", Kind::Tiff}, {"tiff", Kind::Tiff},
        {"pgm", Kind::Pgm}, {"ppm", Kind::Ppm}, {"pnm", Kind::Pnm}};
    for (const auto &e : table) {
        if (ext == e.ext) {
            *kind = e.kind;
            return true;
        }
    }
    return false;
}

int defaultThreads() {
    return static_cast<int>(toolThreads(8));
}

int parseExport(Tcl_Interp *interp, const HeldImage &held, int objc,
        Tcl_Obj *const objv[], ExportRequest *req) {
    /* The mapping options, then the export's own. */
    static const char *const names[] = {"-min", "-max", "-gamma", "-nomap",
        "-image", "-region", "-shrink", "-shrinkmode", "-colours", "-bytes", "-kind", "-depth",
        "-threads", nullptr};
    // The export's own options are numbered on from the mapping options, so an index below
    // kMappingOptionCount can go to parseMappingValue unchanged. The names above must therefore
    // stand in the order of the shared option numbers.
    enum { KIND = kMappingOptionCount, DEPTH, THREADS };
    // The 4 is the three own options and the closing null. This catches a mapping option added
    // elsewhere and not here, but not two names swapped.
    static_assert(sizeof names / sizeof names[0] == kMappingOptionCount + 4,
            "export takes the mapping options, -kind, -depth and -threads");
    initMapping(held, &req->map);
    req->threads = defaultThreads();
    for (int i = 3; i < objc; i += 2) {
        int index = 0;
        if (optionAt(interp, objc, objv, i, names, 0, &index) != TCL_OK) return TCL_ERROR;
        Tcl_Obj *v = objv[i + 1];
        int ok = TCL_OK;
        // The word all is caught before the value reaches parseMappingValue and sets a flag
        // instead of map.image.
        if (index == kOptImage && std::strcmp(Tcl_GetString(v), "all") == 0) {
            req->all = true;
        } else if (index < kMappingOptionCount) {
            ok = parseMappingValue(interp, held, index, v, &req->map);
            // The last -image wins: after -image all -image 2 a single image is written.
            if (index == kOptImage) req->all = false;
        } else if (index == KIND) {
            int k = 0;
            ok = Tcl_GetIndexFromObj(interp, v, kKindNames, "kind", 0, &k);
            if (ok != TCL_OK) {
                Tcl_SetErrorCode(interp, "QUORIX", "TOOLS", "OPTION", "-kind", (char *)nullptr);
            }
            req->kind = static_cast<Kind>(k);
            req->kindGiven = true;
        } else if (index == DEPTH) {
            // Whether the kind of file can hold the depth is left to checkExport, since -kind may
            // follow -depth or come from the file name.
            int d = 0;
            if (Tcl_GetIntFromObj(nullptr, v, &d) != TCL_OK
                    || (d != 8 && d != 16 && d != 32 && d != 64)) {
                ok = toolError(interp, std::string("invalid -depth \"") + Tcl_GetString(v)
                        + "\": should be 8, 16, 32 or 64", "OPTION", "-depth");
            }
            req->depth = d;
        } else {
            long long t = 0;
            if (!getCount(interp, v, kMaxThreads, "thread count", &t)) ok = TCL_ERROR;
            req->threads = static_cast<int>(t);
        }
        if (ok != TCL_OK) return TCL_ERROR;
    }
    return TCL_OK;
}

/* What the kind and depth allow; TCL_ERROR with a message. */
int checkExport(Tcl_Interp *interp, const std::string &path, const ExportRequest &req,
        int channels, std::size_t pages) {
    auto refuse = [&](const std::string &why) {
        return toolError(interp, "cannot write " + quoted(path) + ": " + why, "USAGE");
    };
    static const char *const upper[] = {"PNG", "TIFF", "PGM", "PPM", "PNM"};
    const char *kind = upper[static_cast<int>(req.kind)];
    bool tiff = req.kind == Kind::Tiff;
    if (req.depth > 16 && !tiff) {
        return refuse(std::string("a ") + kind + " file holds 8-bit or 16-bit values;"
                " 32-bit and 64-bit floats go to a TIFF file");
    }
    if (!req.map.colours.empty() && req.depth != 8) {
        return refuse("-colours gives 8-bit colours: use -depth 8");
    }
    // Tests the number of pages and not req.all, so -image all on a stack of one image may still
    // go to a PNG file.
    if (pages > 1 && !tiff) {
        return refuse(std::string("a ") + kind + " file holds one image: give -image N,"
                " or write all images to a TIFF file");
    }
    // channels is the count after colouring and grey-to-RGB expansion, so one-channel data with
    // -colours is refused here too. Pnm needs no such test, as it is reported as PGM or PPM by its
    // channels.
    if (req.kind == Kind::Pgm && channels != 1) {
        return refuse("a PGM file holds one channel: write a PPM file for colour");
    }
    return TCL_OK;
}

/* Rows of the exported images, as the picture's format asks. */
class ExportRows : public RowSource {
public:
    // Keeps references to the image, the page requests and the ranges, so those must outlive the
    // object. The current page and the buffers are its own, so two sources do not disturb each
    // other's place.
    ExportRows(const HeldImage &held, const std::vector<MappingRequest> &pages,
            const std::vector<ChannelRange> &ranges, PixelFormat format, bool toRgb)
        : held_(held), pages_(pages), ranges_(ranges), format_(format), toRgb_(toRgb) {}

    void row(std::size_t page, std::size_t y, void *out) override {
        // A DisplayRows serves one page with one range, so a change of page makes a new one. The
        // old one is released first, so that two are not held at once. Asking for rows page by
        // page avoids rebuilding it.
        if (!rows_ || page != page_) {
            rows_.reset();
            rows_ = std::make_unique<DisplayRows>(held_, ranges_[page], pages_[page]);
            page_ = page;
        }
        void *dst = out;
        if (toRgb_) {
            grey_.resize(rows_->width() * pixelFormatBytes(format_));
            dst = grey_.data();
        }
        switch (format_) {
        case PixelFormat::UInt8: rows_->row8(y, static_cast<std::uint8_t *>(dst)); break;
        case PixelFormat::UInt16: rows_->row16(y, static_cast<std::uint16_t *>(dst)); break;
        case PixelFormat::Float32: rows_->rowValues(y, static_cast<float *>(dst)); break;
        default: rows_->rowValues(y, static_cast<double *>(dst)); break;
        }
        if (toRgb_) {
            const std::size_t b = pixelFormatBytes(format_);
            auto *o = static_cast<std::uint8_t *>(out);
            for (std::size_t i = 0; i < rows_->width(); i++) {
                // Copies samples as bytes, whatever their size: at 16 bits, pixel 2 lies in bytes
                // 4 and 5 of grey_ and goes to bytes 12 to 17 of the row.
                for (int c = 0; c < 3; c++) std::memcpy(o + (3 * i + c) * b, grey_.data() + i * b, b);
            }
        }
    }

private:
    const HeldImage &held_;
    const std::vector<MappingRequest> &pages_;
    const std::vector<ChannelRange> &ranges_;
    PixelFormat format_;
    bool toRgb_;
    std::unique_ptr<DisplayRows> rows_;
    std::size_t page_ = 0;
    std::vector<std::uint8_t> grey_;
};

/*
 * The display range that a viewer should apply to the file's values: the
 * whole scale of mapped values at 8 and 16 bits, the mapping range for
 * floats (over the shown channels of every page, where finite), and for
 * values as stored beyond 8 bits their measured range (the finite samples,
 * as put measures them), which is what a viewer needs to show them.
 */
void displayRange(HeldImage &held, const ExportRequest &req,
        const std::vector<MappingRequest> &pages, const std::vector<ChannelRange> &ranges,
        int shown, Picture *pic) {
    // rangeMin is not set here or in the mapped 16-bit case below and keeps the value that Picture
    // starts with.
    if (req.depth == 8) {
        pic->hasRange = true;
        pic->rangeMax = 255;
        return;
    }
    if (req.depth == 16 && !req.map.nomap) {
        pic->hasRange = true;
        pic->rangeMax = 65535;
        return;
    }
    // Starting from inverted infinities leaves lo above hi when no shown channel has a finite
    // range, and hasRange then comes out false.
    double lo = INFINITY, hi = -INFINITY;
    for (std::size_t p = 0; p < ranges.size(); p++) {
        // With -nomap the file holds the samples themselves, so their measured range counts and
        // not the one chosen for mapping. measuredRange may fill the image's cache, which is why
        // held is not const.
        const ChannelRange &r = req.map.nomap ? held.measuredRange(pages[p].image) : ranges[p];
        for (int c = 0; c < shown; c++) {
            if (std::isfinite(r.min[c]) && std::isfinite(r.max[c]) && r.min[c] <= r.max[c]) {
                lo = std::min(lo, static_cast<double>(r.min[c]));
                hi = std::max(hi, static_cast<double>(r.max[c]));
            }
        }
    }
    if (req.depth == 16 && lo <= hi) {
        /* As written: rounded and limited to 0..65535. */
        lo = std::min(65535.0, std::max(0.0, std::floor(lo + 0.5)));
        // Example: a measured range of -3.2 to 70000.4 becomes 0 to 65535.
        hi = std::min(65535.0, std::max(0.0, std::floor(hi + 0.5)));
    }
    pic->hasRange = lo <= hi;
    pic->rangeMin = lo;
    pic->rangeMax = hi;
}

// Tcl_ErrnoId reads the current errno, so the saved error is put back before the message and code
// are built.
int writeError(Tcl_Interp *interp, const std::string &path, int err) {
    Tcl_SetErrno(err);
    return toolError(interp, "cannot write " + quoted(path) + ": " + Tcl_ErrnoMsg(err),
            "WRITE", Tcl_ErrnoId());
}

} // namespace

int heldExport(Tcl_Interp *interp, HeldImage &held, int objc, Tcl_Obj *const objv[]) {
    if (targetAndPairs(interp, objc, objv, "PATH ?-option value ...?") != TCL_OK) {
        return TCL_ERROR;
    }
    const std::string path = Tcl_GetString(objv[2]);
    ExportRequest req;
    if (parseExport(interp, held, objc, objv, &req) != TCL_OK) return TCL_ERROR;
    if (!req.kindGiven && !kindFromName(path, &req.kind)) {
        return toolError(interp, "cannot tell the kind of file of " + quoted(path)
                + ": give -kind png, tiff, pgm, ppm or pnm, or a name ending in one"
                " (.tif for tiff)", "OPTION", "-kind");
    }
    const DataLayout &l = held.layout;
    const std::size_t pages = req.all ? static_cast<std::size_t>(l.images) : 1;
    // Two-channel data is shown as one channel, and data with four or more as three.
    const int shown = l.nchan >= 3 ? 3 : 1;
    const bool coloured = !req.map.colours.empty();
    const int mapped = coloured ? 3 : shown;
    // A PPM file needs three samples a pixel, so a single grey one is repeated. For pnm the grey
    // stays single and the file is reported as a PGM.
    const bool toRgb = req.kind == Kind::Ppm && mapped == 1;
    const int channels = toRgb ? 3 : mapped;
    if (checkExport(interp, path, req, channels, pages) != TCL_OK) return TCL_ERROR;

    std::vector<MappingRequest> pageReqs(pages, req.map);
    std::vector<ChannelRange> ranges(pages);
    for (std::size_t p = 0; p < pages; p++) {
        // The image number is set before the range is chosen, so that chooseRange sees the page's
        // own image; pages can thus have different ranges.
        if (req.all) pageReqs[p].image = p;
        ranges[p] = chooseRange(held, pageReqs[p]);
    }
    const Rect &r = req.map.rect;
    Picture pic;
    // Rounds up, so a partial block at the edge still gives a pixel: 100 columns shrunk by 3 give
    // (100 + 2) / 3 = 34. A width of 0 stays 0 and is refused below.
    pic.width = static_cast<std::size_t>((r.w + req.map.shrink - 1) / req.map.shrink);
    pic.height = static_cast<std::size_t>((r.h + req.map.shrink - 1) / req.map.shrink);
    pic.pages = pages;
    pic.channels = channels;
    pic.format = req.depth == 8 ? PixelFormat::UInt8 : req.depth == 16 ? PixelFormat::UInt16
            : req.depth == 32 ? PixelFormat::Float32 : PixelFormat::Float64;
    if (pic.width == 0 || pic.height == 0) {
        return toolError(interp, "cannot write " + quoted(path)
                + ": the region holds no pixels", "SIZE");
    }
    if (pic.rowBytes() == 0) {
        return toolError(interp, "cannot write " + quoted(path) + ": the rows are too long",
                "SIZE");
    }
    displayRange(held, req, pageReqs, ranges, shown, &pic);
    // The lambda refers to locals of this function, pic included, so it must not be called after
    // heldExport returns.
    pic.makeSource = [&]() -> std::unique_ptr<RowSource> {
        return std::make_unique<ExportRows>(held, pageReqs, ranges, pic.format, toRgb);
    };

    if (Tcl_FSGetNativePath(objv[2]) == nullptr) {
        return toolError(interp, "cannot write " + quoted(path)
                + ": not a file of the system's own file system", "WRITE", "PATH");
    }
    OutputFile file;
    if (!file.open(nativePath(objv[2]).c_str())) return writeError(interp, path, file.error());
    EncodeError error;
    bool ok = false;
    try {
        switch (req.kind) {
        case Kind::Png: ok = encodePng(file, pic, kPngLevel, req.threads, &error); break;
        case Kind::Tiff: ok = encodeTiff(file, pic, &error); break;
        default: ok = encodePnm(file, pic, &error); break;
        }
    } catch (const std::bad_alloc &) {
        // Running out of memory gets its own error code. This handler must precede the one for
        // std::exception, from which bad_alloc derives.
        file.close();
        return toolError(interp, "cannot write " + quoted(path) + ": not enough memory",
                "MEMORY");
    } catch (const std::exception &e) {
        error.message = e.what();
        error.code = "ENCODE";
        ok = false;
    }
    bool closed = file.close();
    // A system error on the file is reported ahead of the encoder's own message, since a failed
    // write can be what stopped the encoder.
    if (file.failed()) return writeError(interp, path, file.error());
    if (!ok || !closed) {
        /* Libraries' messages on one line. */
        std::replace(error.message.begin(), error.message.end(), '\n', ' ');
        return toolError(interp, "cannot write " + quoted(path) + ": " + error.message,
                "WRITE", error.code.c_str());
    }
    Tcl_Obj *result = Tcl_NewDictObj();
    dictPut(result, "kind", Tcl_NewStringObj(req.kind == Kind::Pnm
            ? (channels == 3 ? "ppm" : "pgm") : kKindNames[static_cast<int>(req.kind)], -1));
    dictPut(result, "depth", Tcl_NewIntObj(req.depth));
    dictPut(result, "width", Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(pic.width)));
    dictPut(result, "height", Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(pic.height)));
    dictPut(result, "channels", Tcl_NewIntObj(channels));
    dictPut(result, "pages", Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(pages)));
    Tcl_Obj *rangeList = Tcl_NewListObj(0, nullptr);
    for (const ChannelRange &cr : ranges) {
        Tcl_ListObjAppendElement(nullptr, rangeList, rangeListObj(cr, l.nchan));
    }
    dictPut(result, "ranges", rangeList);
    Tcl_SetObjResult(interp, result);
    return TCL_OK;
}
