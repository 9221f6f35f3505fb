/*
 * tiff.cpp --
 *
 *	TIFF files through libtiff: one page per image, grey or RGB, 8-bit or
 *	16-bit integers or 32-bit or 64-bit floats, uncompressed, in the
 *	host's byte order.  The first page carries ImageJ's description
 *	(image count and display range), which Fiji and tifffile read; as
 *	ImageJ reads the pages of such a file as one block after the first
 *	page's data, every page's directory is written first and the pages'
 *	data after them, back to back, in page order.  Files of 4 GiB or more
 *	are BigTIFF.
 */

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "encode.h"

#if TIFFLIB_VERSION < 20221213
#error "libtiff 4.5 or later is needed (per-file error handlers)"
#endif

namespace {

/* Bytes of rows per strip. */
constexpr std::size_t kStripBytes = 1u << 20;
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
    TiffHandle(TiffContext *ctx, bool big) {
        opts_ = TIFFOpenOptionsAlloc();
        if (opts_ == nullptr) return;
        TIFFOpenOptionsSetErrorHandlerExtR(opts_, tiffMessage, ctx);
        TIFFOpenOptionsSetWarningHandlerExtR(opts_, tiffQuiet, ctx);
        tif_ = TIFFClientOpenExt("output", big ? "w8" : "w", ctx, tiffRead, tiffWrite,
                tiffSeek, tiffClose, tiffSize, tiffMap, tiffUnmap, opts_);
    }
    ~TiffHandle() {
        if (tif_ != nullptr) TIFFClose(tif_);
        if (opts_ != nullptr) TIFFOpenOptionsFree(opts_);
    }
    TiffHandle(const TiffHandle &) = delete;
    TiffHandle &operator=(const TiffHandle &) = delete;
    TIFF *get() const { return tif_; }
    /* Closes, flushing what libtiff holds; false when that failed. */
    bool close() {
        bool ok = TIFFFlush(tif_) == 1;
        TIFFClose(tif_);
        tif_ = nullptr;
        return ok;
    }

private:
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

bool setFields(TIFF *tif, const Picture &pic, std::size_t page, std::uint32_t rowsPerStrip,
        const std::string &description) {
    std::size_t bytes = pixelFormatBytes(pic.format);
    bool isFloat = pic.format == PixelFormat::Float32 || pic.format == PixelFormat::Float64;
    bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(pic.width))
            && TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(pic.height))
            && TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<unsigned>(bytes * 8))
            && TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<unsigned>(pic.channels))
            && TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT,
                    static_cast<unsigned>(isFloat ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT))
            && TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, static_cast<unsigned>(
                    pic.channels == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK))
            && TIFFSetField(tif, TIFFTAG_PLANARCONFIG, static_cast<unsigned>(PLANARCONFIG_CONTIG))
            && TIFFSetField(tif, TIFFTAG_COMPRESSION, static_cast<unsigned>(COMPRESSION_NONE))
            && TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    if (ok && page == 0) ok = TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, description.c_str());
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
    TiffContext ctx;
    ctx.file = &file;
    TiffHandle h(&ctx, big);
    TIFF *tif = h.get();
    if (tif == nullptr) return failWith(error, ctx, "libtiff could not start the file");
    const auto rowsPerStrip = static_cast<std::uint32_t>(
            std::min<std::size_t>(pic.height, std::max<std::size_t>(1, kStripBytes / rowBytes)));
    const std::string description = imageJDescription(pic);

    /* Every directory first, its strip places to be filled in... */
    for (std::size_t p = 0; p < pic.pages; p++) {
        if (!setFields(tif, pic, p, rowsPerStrip, description)
                || !TIFFDeferStrileArrayWriting(tif) || !TIFFWriteCheck(tif, 0, "output")
                || !TIFFWriteDirectory(tif)) {
            return failWith(error, ctx, "libtiff could not write a TIFF directory");
        }
    }
    /* ...then each page's strips, back to back. */
    std::unique_ptr<RowSource> src = pic.makeSource();
    std::vector<std::uint8_t> strip(static_cast<std::size_t>(rowsPerStrip) * rowBytes);
    for (std::size_t p = 0; p < pic.pages; p++) {
        /* The next directory in the chain (going to page p afresh from
           the first would make a long stack take quadratic time). */
        if (!(p == 0 ? TIFFSetDirectory(tif, 0) : TIFFReadDirectory(tif))) {
            return failWith(error, ctx, "libtiff could not return to a TIFF directory");
        }
        for (std::size_t y = 0, s = 0; y < pic.height; y += rowsPerStrip, s++) {
            std::size_t rows = std::min<std::size_t>(rowsPerStrip, pic.height - y);
            for (std::size_t i = 0; i < rows; i++) src->row(p, y + i, strip.data() + i * rowBytes);
            /* Uncompressed: the bytes go as they are, without libtiff's copy. */
            if (TIFFWriteRawStrip(tif, static_cast<std::uint32_t>(s), strip.data(),
                        static_cast<tmsize_t>(rows * rowBytes)) < 0) {
                return failWith(error, ctx, "libtiff could not write a strip");
            }
        }
        if (!TIFFForceStrileArrayWriting(tif)) {
            return failWith(error, ctx, "libtiff could not write the strip places");
        }
    }
    if (!h.close()) return failWith(error, ctx, "libtiff could not finish the file");
    return !file.failed() || failWith(error, ctx, "cannot write");
}
