/*
 * tiff.cpp --
 *
 *	TIFF files through libtiff: one page per image, grey or RGB, 8-bit or
 *	16-bit integers or 32-bit or 64-bit floats, uncompressed, in the
 *	host's byte order.  The first page carries ImageJ's description
 *	(image count and display range), which Fiji and tifffile read; as
 *	ImageJ reads the pages of such a file as one block after the first
 *	page's data (and tifffile maps it so), every page's directory is
 *	written first and the pages' data after them, back to back, in page
 *	order: each page is one strip, so that its one place and size stand in
 *	its directory, and no table of places comes between two pages.  Files of 4 GiB or more
 *	are BigTIFF.  libtiff (with its chain of codecs' libraries) is loaded
 *	when the first TIFF file is written, not with this library: a run that
 *	writes none does not pay for it.
 */

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dynlib.h"
#include "encode.h"

/* The build names the library it was built against (its SONAME). */
#ifndef QUORIX_TIFF_SONAME
#define QUORIX_TIFF_SONAME "libtiff.so.6"
#endif

#if TIFFLIB_VERSION < 20221213
#error "libtiff 4.5 or later is needed (per-file error handlers)"
#endif

namespace {

/* libtiff's functions that the encoder calls, found when first needed. */
struct TiffLibrary {
    decltype(&::TIFFOpenOptionsAlloc) OpenOptionsAlloc;
    decltype(&::TIFFOpenOptionsFree) OpenOptionsFree;
    decltype(&::TIFFOpenOptionsSetErrorHandlerExtR) OpenOptionsSetErrorHandlerExtR;
    decltype(&::TIFFOpenOptionsSetWarningHandlerExtR) OpenOptionsSetWarningHandlerExtR;
    decltype(&::TIFFClientOpenExt) ClientOpenExt;
    decltype(&::TIFFClose) Close;
    decltype(&::TIFFFlush) Flush;
    decltype(&::TIFFSetField) SetField;
    decltype(&::TIFFDeferStrileArrayWriting) DeferStrileArrayWriting;
    decltype(&::TIFFForceStrileArrayWriting) ForceStrileArrayWriting;
    decltype(&::TIFFWriteCheck) WriteCheck;
    decltype(&::TIFFWriteDirectory) WriteDirectory;
    decltype(&::TIFFSetDirectory) SetDirectory;
    decltype(&::TIFFReadDirectory) ReadDirectory;
    decltype(&::TIFFWriteRawStrip) WriteRawStrip;
    std::string error; /* why it could not be loaded, or empty */
};

template <class F> bool findSymbol(void *lib, const char *name, F *f, std::string *error) {
    *f = reinterpret_cast<F>(librarySymbol(lib, name));
    if (*f == nullptr && error->empty()) error->assign("libtiff has no ").append(name);
    return *f != nullptr;
}

/* The library as built against (QUORIX_TIFF_SONAME), loaded once for the
   process and kept. */
TiffLibrary loadTiff() {
    TiffLibrary t{};
    std::string why;
    void *lib = loadLibrary(QUORIX_TIFF_SONAME, &why);
    if (lib == nullptr) {
        t.error = "cannot load libtiff (" QUORIX_TIFF_SONAME "): " + why;
        return t;
    }
    std::string *e = &t.error;
    findSymbol(lib, "TIFFOpenOptionsAlloc", &t.OpenOptionsAlloc, e);
    findSymbol(lib, "TIFFOpenOptionsFree", &t.OpenOptionsFree, e);
    findSymbol(lib, "TIFFOpenOptionsSetErrorHandlerExtR", &t.OpenOptionsSetErrorHandlerExtR, e);
    findSymbol(lib, "TIFFOpenOptionsSetWarningHandlerExtR", &t.OpenOptionsSetWarningHandlerExtR, e);
    findSymbol(lib, "TIFFClientOpenExt", &t.ClientOpenExt, e);
    findSymbol(lib, "TIFFClose", &t.Close, e);
    findSymbol(lib, "TIFFFlush", &t.Flush, e);
    findSymbol(lib, "TIFFSetField", &t.SetField, e);
    findSymbol(lib, "TIFFDeferStrileArrayWriting", &t.DeferStrileArrayWriting, e);
    findSymbol(lib, "TIFFForceStrileArrayWriting", &t.ForceStrileArrayWriting, e);
    findSymbol(lib, "TIFFWriteCheck", &t.WriteCheck, e);
    findSymbol(lib, "TIFFWriteDirectory", &t.WriteDirectory, e);
    findSymbol(lib, "TIFFSetDirectory", &t.SetDirectory, e);
    findSymbol(lib, "TIFFReadDirectory", &t.ReadDirectory, e);
    findSymbol(lib, "TIFFWriteRawStrip", &t.WriteRawStrip, e);
    return t;
}

/* The loaded library (thread-safe: a function's static is made once). */
const TiffLibrary &tiffLibrary() {
    static const TiffLibrary lib = loadTiff();
    return lib;
}

/* A page's strip is handed to libtiff this much (in whole rows) at a
   time. */
constexpr std::size_t kChunkBytes = 1u << 20;
/* Above this much data, BigTIFF (room left for the directories). */
constexpr std::uint64_t kClassicLimit = 0xF0000000ull;

struct TiffContext {
    OutputFile *file = nullptr;
    std::string message;
};

int tiffMessage(TIFF *, void *user, const char *module, const char *fmt, va_list ap) {
    auto *ctx = static_cast<TiffContext *>(user);
    if (ctx->message.empty()) {
        char text[300];
        std::vsnprintf(text, sizeof text, fmt, ap);
        ctx->message = std::string("libtiff: ") + (module ? std::string(module) + ": " : "") + text;
    }
    return 1; /* handled: not to standard error */
}

int tiffQuiet(TIFF *, void *, const char *, const char *, va_list) { return 1; }

tmsize_t tiffRead(thandle_t h, void *buf, tmsize_t n) {
    auto *ctx = static_cast<TiffContext *>(h);
    return static_cast<tmsize_t>(ctx->file->read(buf, static_cast<std::size_t>(n)));
}

tmsize_t tiffWrite(thandle_t h, void *buf, tmsize_t n) {
    auto *ctx = static_cast<TiffContext *>(h);
    return ctx->file->write(buf, static_cast<std::size_t>(n)) ? n : -1;
}

toff_t tiffSeek(thandle_t h, toff_t off, int whence) {
    auto *ctx = static_cast<TiffContext *>(h);
    long long r = ctx->file->seek(static_cast<long long>(off), whence);
    return r < 0 ? static_cast<toff_t>(-1) : static_cast<toff_t>(r);
}

int tiffClose(thandle_t) { return 0; } /* the caller closes the file */

toff_t tiffSize(thandle_t h) {
    auto *ctx = static_cast<TiffContext *>(h);
    long long r = ctx->file->size();
    return r < 0 ? 0 : static_cast<toff_t>(r);
}

int tiffMap(thandle_t, void **, toff_t *) { return 0; }
void tiffUnmap(thandle_t, void *, toff_t) {}

/* Open options and the file handle, freed with the object. */
class TiffHandle {
public:
    TiffHandle(const TiffLibrary &t, TiffContext *ctx, bool big) : t_(t) {
        opts_ = t.OpenOptionsAlloc();
        if (opts_ == nullptr) return;
        t.OpenOptionsSetErrorHandlerExtR(opts_, tiffMessage, ctx);
        t.OpenOptionsSetWarningHandlerExtR(opts_, tiffQuiet, ctx);
        tif_ = t.ClientOpenExt("output", big ? "w8" : "w", ctx, tiffRead, tiffWrite,
                tiffSeek, tiffClose, tiffSize, tiffMap, tiffUnmap, opts_);
    }
    ~TiffHandle() {
        if (tif_ != nullptr) t_.Close(tif_);
        if (opts_ != nullptr) t_.OpenOptionsFree(opts_);
    }
    TiffHandle(const TiffHandle &) = delete;
    TiffHandle &operator=(const TiffHandle &) = delete;
    TIFF *get() const { return tif_; }
    /* Closes, flushing what libtiff holds; false when that failed. */
    bool close() {
        bool ok = t_.Flush(tif_) == 1;
        t_.Close(tif_);
        tif_ = nullptr;
        return ok;
    }

private:
    const TiffLibrary &t_;
    TIFFOpenOptions *opts_ = nullptr;
    TIFF *tif_ = nullptr;
};

/* ImageJ's description: version, image count, display range. */
std::string imageJDescription(const Picture &pic) {
    std::string d = "ImageJ=1.11a\nimages=" + std::to_string(pic.pages) + "\n";
    if (pic.pages > 1) d += "slices=" + std::to_string(pic.pages) + "\nloop=false\n";
    if (pic.hasRange) {
        char range[96];
        std::snprintf(range, sizeof range, "min=%.9g\nmax=%.9g\n", pic.rangeMin, pic.rangeMax);
        d += range;
    }
    return d;
}

bool setFields(const TiffLibrary &t, TIFF *tif, const Picture &pic, std::size_t page, std::uint32_t rowsPerStrip,
        const std::string &description) {
    std::size_t bytes = pixelFormatBytes(pic.format);
    bool isFloat = pic.format == PixelFormat::Float32 || pic.format == PixelFormat::Float64;
    bool ok = t.SetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(pic.width))
            && t.SetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(pic.height))
            && t.SetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<unsigned>(bytes * 8))
            && t.SetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<unsigned>(pic.channels))
            && t.SetField(tif, TIFFTAG_SAMPLEFORMAT,
                    static_cast<unsigned>(isFloat ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT))
            && t.SetField(tif, TIFFTAG_PHOTOMETRIC, static_cast<unsigned>(
                    pic.channels == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK))
            && t.SetField(tif, TIFFTAG_PLANARCONFIG, static_cast<unsigned>(PLANARCONFIG_CONTIG))
            && t.SetField(tif, TIFFTAG_COMPRESSION, static_cast<unsigned>(COMPRESSION_NONE))
            && t.SetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    if (ok && page == 0) ok = t.SetField(tif, TIFFTAG_IMAGEDESCRIPTION, description.c_str());
    return ok;
}

bool failWith(EncodeError *error, const TiffContext &ctx, const char *what) {
    error->message = ctx.message.empty() ? what : ctx.message;
    error->code = "TIFF";
    return false;
}

} // namespace

bool encodeTiff(OutputFile &file, const Picture &pic, EncodeError *error) {
    const std::size_t rowBytes = pic.rowBytes();
    if (pic.width == 0 || pic.height == 0 || pic.pages == 0 || rowBytes == 0
            || pic.width > 0xFFFFFFFFu || pic.height > 0xFFFFFFFFu) {
        error->message = "a TIFF page holds 1 to 4294967295 pixels a side";
        error->code = "SIZE";
        return false;
    }
    const std::uint64_t pageBytes = static_cast<std::uint64_t>(rowBytes) * pic.height;
    const bool big = pic.pages > kClassicLimit / pageBytes
            || pageBytes * pic.pages > kClassicLimit;
    const TiffLibrary &t = tiffLibrary();
    if (!t.error.empty()) {
        error->message = t.error;
        error->code = "TIFF";
        return false;
    }
    TiffContext ctx;
    ctx.file = &file;
    TiffHandle h(t, &ctx, big);
    TIFF *tif = h.get();
    if (tif == nullptr) return failWith(error, ctx, "libtiff could not start the file");
    const auto rowsPerStrip = static_cast<std::uint32_t>(pic.height);
    const std::size_t rowsPerChunk = std::min<std::size_t>(pic.height,
            std::max<std::size_t>(1, kChunkBytes / rowBytes));
    const std::string description = imageJDescription(pic);

    /* Every directory first, its strip places to be filled in... */
    for (std::size_t p = 0; p < pic.pages; p++) {
        if (!setFields(t, tif, pic, p, rowsPerStrip, description)
                || !t.DeferStrileArrayWriting(tif) || !t.WriteCheck(tif, 0, "output")
                || !t.WriteDirectory(tif)) {
            return failWith(error, ctx, "libtiff could not write a TIFF directory");
        }
    }
    /* ...then each page's strip, back to back. */
    std::unique_ptr<RowSource> src = pic.makeSource();
    std::vector<std::uint8_t> chunk(rowsPerChunk * rowBytes);
    for (std::size_t p = 0; p < pic.pages; p++) {
        /* The next directory in the chain (going to page p afresh from
           the first would make a long stack take quadratic time). */
        if (!(p == 0 ? t.SetDirectory(tif, 0) : t.ReadDirectory(tif))) {
            return failWith(error, ctx, "libtiff could not return to a TIFF directory");
        }
        for (std::size_t y = 0; y < pic.height; y += rowsPerChunk) {
            std::size_t rows = std::min<std::size_t>(rowsPerChunk, pic.height - y);
            for (std::size_t i = 0; i < rows; i++) src->row(p, y + i, chunk.data() + i * rowBytes);
            /* Uncompressed: the bytes go as they are, without libtiff's
               copy, appended to the page's one strip. */
            if (t.WriteRawStrip(tif, 0, chunk.data(), static_cast<tmsize_t>(rows * rowBytes)) < 0) {
                return failWith(error, ctx, "libtiff could not write a strip");
            }
        }
        if (!t.ForceStrileArrayWriting(tif)) {
            return failWith(error, ctx, "libtiff could not write the strip places");
        }
    }
    if (!h.close()) return failWith(error, ctx, "libtiff could not finish the file");
    return !file.failed() || failWith(error, ctx, "cannot write");
}
