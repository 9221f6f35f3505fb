/*
 * png.cpp --
 *
 *	PNG files, 8 or 16 bits, grey or RGB.  libpng writes the file's chunks
 *	(signature, header, data, end); the image data is filtered row by row
 *	as PIL filters it by default (of none, up, sub and Paeth the first
 *	with the least sum of the bytes taken as signed), compressed with
 *	PIL's zlib settings (the filtered strategy, the most memory) in bands
 *	of about a megabyte on several threads.  Each band is a raw deflate
 *	stream primed with the bytes before it and ended on a byte boundary (a
 *	sync flush), so that the bands joined make one zlib stream; the
 *	Adler-32 sums of the bands are combined.  Files are no larger than
 *	PIL's (level 6): bands search one level deeper, which saves more than
 *	a band costs (see bandLevel), and where the data compresses very well,
 *	which is fast, from the first band that shrinks more than 16-fold on
 *	the rest goes into one stream on one thread; from the first band on,
 *	that stream is PIL's own.  Bands are of a fixed size and each is
 *	judged alone, so that the file's bytes are the same on any number of
 *	threads.
 */

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "encode.h"

namespace {

/* Filtered bytes per band that one thread compresses. */
constexpr std::size_t kBandBytes = 1u << 20;
/*
 * What each band is primed with: deflate's window (32 KiB) less 512
 * bytes.  zlib stores a block as it is (5 bytes more) when that is
 * smaller than coding it, but only while the block's start is still in
 * its buffer, which slides by 32 KiB when the position reaches 64 KiB
 * less 262 bytes.  Blocks of data that does not compress hold 32767
 * bytes or so; primed with a full window, each band's blocks end just
 * after the slides, lose that choice and cost about 0.1 % more; with a
 * shorter start, the slides fall early in the blocks for a gigabyte on.
 */
constexpr std::size_t kWindow = 32768 - 512;
/* Bands in memory at once, per thread. */
constexpr std::size_t kBandsPerThread = 4;
/* From a band with more than this ratio of filtered to compressed bytes
   on, one stream. */
constexpr std::size_t kBandsMaxRatio = 16;

/*
 * The zlib level of the bands: one more than the file's (as far as 9),
 * whose longer search for matches makes a band of data that compresses
 * 0.5 to 2 % smaller.  That is more than a band's own cost (a block
 * header, the flush) and more than moving zlib's block ends can cost, so
 * that a file in bands is smaller than one stream at the file's level
 * would be.  Data that compresses little finds few matches either way:
 * the search costs time only where it pays.
 */
int bandLevel(int level) { return level > 0 && level < 9 ? level + 1 : level; }

/* What libpng's callbacks reach: the file and the last message. */
struct PngContext {
    OutputFile *file = nullptr;
    char message[200] = "";
};

void pngFail(png_structp png, png_const_charp msg) {
    auto *ctx = static_cast<PngContext *>(png_get_error_ptr(png));
    std::snprintf(ctx->message, sizeof ctx->message, "%s", msg);
    png_longjmp(png, 1);
}

void pngWarn(png_structp, png_const_charp) {}

void pngWrite(png_structp png, png_bytep data, std::size_t n) {
    auto *ctx = static_cast<PngContext *>(png_get_io_ptr(png));
    if (!ctx->file->write(data, n)) png_error(png, "write failed");
}

void pngFlush(png_structp) {}

/*
 * Runs f, a call of libpng, where an error of libpng returns here: false
 * then.  f holds nothing that needs destroying.
 */
template <class F> bool guarded(png_structp png, F &&f) {
    if (setjmp(png_jmpbuf(png))) return false;
    f();
    return true;
}

/* libpng's write state, freed with the object. */
class PngHandle {
public:
    explicit PngHandle(PngContext *ctx)
        : png_(png_create_write_struct(PNG_LIBPNG_VER_STRING, ctx, pngFail, pngWarn)) {
        if (png_ != nullptr) info_ = png_create_info_struct(png_);
    }
    ~PngHandle() { png_destroy_write_struct(&png_, info_ ? &info_ : nullptr); }
    PngHandle(const PngHandle &) = delete;
    PngHandle &operator=(const PngHandle &) = delete;
    bool ok() const { return png_ != nullptr && info_ != nullptr; }
    png_structp png() const { return png_; }
    png_infop info() const { return info_; }

private:
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
};

inline unsigned paeth(unsigned a, unsigned b, unsigned c) {
    int p = static_cast<int>(a + b) - static_cast<int>(c);
    int pa = std::abs(p - static_cast<int>(a));
    int pb = std::abs(p - static_cast<int>(b));
    int pc = std::abs(p - static_cast<int>(c));
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

/* The row filtered with filter type t (0..4) into out (n bytes). */
void applyFilter(int t, const std::uint8_t *cur, const std::uint8_t *prev,
        std::size_t n, std::size_t bpp, std::uint8_t *out) {
    for (std::size_t i = 0; i < n; i++) {
        unsigned a = i >= bpp ? cur[i - bpp] : 0;
        unsigned b = prev[i];
        unsigned c = i >= bpp ? prev[i - bpp] : 0;
        unsigned p = 0;
        switch (t) {
        case 1: p = a; break;
        case 2: p = b; break;
        case 3: p = (a + b) >> 1; break;
        case 4: p = paeth(a, b, c); break;
        default: break;
        }
        out[i] = static_cast<std::uint8_t>(cur[i] - p);
    }
}

/*
 * The filters tried after none, in PIL's order: up, sub, Paeth (average
 * only with its optimize option); a later one must do strictly better.
 */
constexpr int kFilterOrder[] = {2, 1, 4};

/* The measure of a filtered row: the bytes' magnitudes as signed. */
std::uint64_t filteredCost(const std::uint8_t *row, std::size_t n) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < n; i++) sum += row[i] < 128 ? row[i] : 256u - row[i];
    return sum;
}

/* One band: its rows filtered, then compressed. */
struct Band {
    std::size_t y0 = 0, rows = 0;
    std::vector<std::uint8_t> filtered;
    std::vector<std::uint8_t> packed;
    uLong adler = 0;
};

class PngBands {
public:
    PngBands(const Picture &pic, int level, int threads)
        : pic_(pic), level_(level), threads_(std::max(threads, 1)),
          rowBytes_(pic.rowBytes()),
          bpp_(static_cast<std::size_t>(pic.channels) * pixelFormatBytes(pic.format)),
          bandRows_(std::max<std::size_t>(1, kBandBytes / (rowBytes_ + 1))),
          sources_(static_cast<std::size_t>(threads_)) {}

    std::size_t bandCount() const { return (pic_.height + bandRows_ - 1) / bandRows_; }
    std::size_t groupSize() const { return static_cast<std::size_t>(threads_) * kBandsPerThread; }

    /* Fills bands first .. first+n-1 with filtered rows. */
    void fill(std::vector<Band> &bands, std::size_t first) {
        parallelFor(bands.size(), threads_, [&](std::size_t i, int worker) {
            fill(bands[i], first + i, worker);
        });
    }

    /* Compresses them, each primed with the window before it (dict before
       the first). */
    void compress(std::vector<Band> &bands, std::size_t first, const std::vector<std::uint8_t> &dict) {
        parallelFor(bands.size(), threads_, [&](std::size_t i, int) {
            const std::vector<std::uint8_t> &before = i == 0 ? dict : bands[i - 1].filtered;
            compress(bands[i], before, first + i + 1 == bandCount());
        });
    }

private:
    /* Display row y, in the file's byte order (16-bit: big-endian). */
    void sourceRow(RowSource &src, std::size_t y, std::uint8_t *out) {
        src.row(0, y, out);
        if (pic_.format == PixelFormat::UInt16) toBigEndian16(out, rowBytes_);
    }

    void fill(Band &band, std::size_t index, int worker) {
        std::unique_ptr<RowSource> &src = sources_[static_cast<std::size_t>(worker)];
        if (!src) src = pic_.makeSource();
        band.y0 = index * bandRows_;
        band.rows = std::min(bandRows_, pic_.height - band.y0);
        band.filtered.resize(band.rows * (rowBytes_ + 1));
        std::vector<std::uint8_t> prev(rowBytes_, 0), cur(rowBytes_), best(rowBytes_),
                trial(rowBytes_);
        if (band.y0 > 0) sourceRow(*src, band.y0 - 1, prev.data());
        for (std::size_t r = 0; r < band.rows; r++) {
            sourceRow(*src, band.y0 + r, cur.data());
            int bestType = 0;
            std::uint64_t bestCost = filteredCost(cur.data(), rowBytes_);
            std::memcpy(best.data(), cur.data(), rowBytes_);
            for (int t : kFilterOrder) {
                if (bestCost == 0) break;
                applyFilter(t, cur.data(), prev.data(), rowBytes_, bpp_, trial.data());
                std::uint64_t cost = filteredCost(trial.data(), rowBytes_);
                if (cost < bestCost) {
                    bestCost = cost;
                    bestType = t;
                    best.swap(trial);
                }
            }
            std::uint8_t *out = band.filtered.data() + r * (rowBytes_ + 1);
            out[0] = static_cast<std::uint8_t>(bestType);
            std::memcpy(out + 1, best.data(), rowBytes_);
            prev.swap(cur);
        }
        band.adler = adler32_z(adler32_z(0, nullptr, 0), band.filtered.data(),
                band.filtered.size());
    }

    void compress(Band &band, const std::vector<std::uint8_t> &before, bool last) {
        z_stream z{};
        if (deflateInit2(&z, bandLevel(level_), Z_DEFLATED, -15, 9, Z_FILTERED) != Z_OK) {
            throw std::bad_alloc();
        }
        std::size_t d = std::min(before.size(), kWindow);
        if (d > 0) {
            deflateSetDictionary(&z, before.data() + before.size() - d, static_cast<uInt>(d));
        }
        /* Room for everything at once: deflate's bound, and a few bytes
           for the sync flush's marker. */
        band.packed.resize(deflateBound(&z, static_cast<uLong>(band.filtered.size())) + 64);
        z.next_in = band.filtered.data();
        z.avail_in = static_cast<uInt>(band.filtered.size());
        z.next_out = band.packed.data();
        z.avail_out = static_cast<uInt>(band.packed.size());
        int rc = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
        bool done = last ? rc == Z_STREAM_END : rc == Z_OK && z.avail_in == 0 && z.avail_out > 0;
        std::size_t packed = band.packed.size() - z.avail_out;
        deflateEnd(&z);
        if (!done) throw std::runtime_error("zlib could not compress the PNG data");
        band.packed.resize(packed);
    }

    const Picture &pic_;
    int level_;
    int threads_;
    std::size_t rowBytes_;
    std::size_t bpp_;
    std::size_t bandRows_;
    std::vector<std::unique_ptr<RowSource>> sources_;
};

/* The two bytes that begin a zlib stream of the level. */
void zlibHeader(int level, std::uint8_t out[2]) {
    unsigned cmf = 0x78; /* deflate, 32 KiB window */
    unsigned flevel = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    unsigned flg = flevel << 6;
    flg += 31 - (cmf * 256 + flg) % 31;
    out[0] = static_cast<std::uint8_t>(cmf);
    out[1] = static_cast<std::uint8_t>(flg);
}

bool writeHeader(PngHandle &h, const Picture &pic) {
    png_structp png = h.png();
    png_infop info = h.info();
    int depth = pic.format == PixelFormat::UInt16 ? 16 : 8;
    int colour = pic.channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY;
    auto width = static_cast<png_uint_32>(pic.width);
    auto height = static_cast<png_uint_32>(pic.height);
    return guarded(png, [&] {
        png_set_user_limits(png, 0x7fffffffu, 0x7fffffffu);
        png_set_IHDR(png, info, width, height, depth, colour, PNG_INTERLACE_NONE,
                PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
    });
}

/* One IDAT chunk of up to three pieces. */
bool writeData(PngHandle &h, const std::uint8_t *a, std::size_t na,
        const std::uint8_t *b, std::size_t nb, const std::uint8_t *c, std::size_t nc) {
    png_structp png = h.png();
    static const png_byte idat[5] = {'I', 'D', 'A', 'T', 0};
    return guarded(png, [&] {
        png_write_chunk_start(png, idat, static_cast<png_uint_32>(na + nb + nc));
        if (na) png_write_chunk_data(png, a, na);
        if (nb) png_write_chunk_data(png, b, nb);
        if (nc) png_write_chunk_data(png, c, nc);
        png_write_chunk_end(png);
    });
}

bool writeEnd(PngHandle &h) {
    png_structp png = h.png();
    static const png_byte iend[5] = {'I', 'E', 'N', 'D', 0};
    return guarded(png, [&] { png_write_chunk(png, iend, nullptr, 0); });
}

/* The rest of the image data as one stream made on this thread, in IDAT
   chunks: a raw deflate stream primed with the window before it, after
   the zlib header (written here when no band came before) and before the
   Adler-32 sum of all the data. */
class OneStream {
public:
    OneStream(int level, const std::uint8_t *window, std::size_t windowBytes, bool first)
        : out_(kChunkBytes), first_(first) {
        if (deflateInit2(&z_, first ? level : bandLevel(level), Z_DEFLATED, -15, 9, Z_FILTERED)
                != Z_OK) {
            throw std::bad_alloc();
        }
        if (windowBytes > 0) deflateSetDictionary(&z_, window, static_cast<uInt>(windowBytes));
        zlibHeader(level, head_);
    }
    ~OneStream() { deflateEnd(&z_); }
    OneStream(const OneStream &) = delete;
    OneStream &operator=(const OneStream &) = delete;

    /* Compresses data, writing each full chunk; the last ends the stream
       with adler, the sum of all the data. */
    bool add(PngHandle &h, const std::vector<std::uint8_t> &data, bool last, uLong adler) {
        z_.next_in = const_cast<Bytef *>(data.data());
        z_.avail_in = static_cast<uInt>(data.size());
        const std::uint8_t tail[4] = {static_cast<std::uint8_t>(adler >> 24),
            static_cast<std::uint8_t>(adler >> 16), static_cast<std::uint8_t>(adler >> 8),
            static_cast<std::uint8_t>(adler)};
        for (;;) {
            z_.next_out = out_.data() + used_;
            z_.avail_out = static_cast<uInt>(out_.size() - used_);
            int rc = deflate(&z_, last ? Z_FINISH : Z_NO_FLUSH);
            used_ = out_.size() - z_.avail_out;
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
                throw std::runtime_error("zlib could not compress the PNG data");
            }
            bool done = last ? rc == Z_STREAM_END : z_.avail_in == 0 && z_.avail_out > 0;
            if (used_ == out_.size() || (done && last)) {
                bool end = done && last;
                if (!writeData(h, head_, first_ ? 2 : 0, out_.data(), used_, tail, end ? 4 : 0)) {
                    return false;
                }
                first_ = false;
                used_ = 0;
            }
            if (done) return true;
        }
    }

private:
    /* Bytes of compressed data per chunk. */
    static constexpr std::size_t kChunkBytes = 1u << 20;
    z_stream z_{};
    std::vector<std::uint8_t> out_;
    std::size_t used_ = 0;
    bool first_;
    std::uint8_t head_[2];
};

/* The last window's worth of the filtered bytes before band i of a group
   (dict before the first). */
std::pair<const std::uint8_t *, std::size_t> windowBefore(const std::vector<Band> &group, std::size_t i,
        const std::vector<std::uint8_t> &dict) {
    const std::vector<std::uint8_t> &before = i == 0 ? dict : group[i - 1].filtered;
    std::size_t n = std::min(before.size(), kWindow);
    return {before.data() + before.size() - n, n};
}

bool fail(EncodeError *error, const PngContext &ctx, const char *fallback) {
    error->message = ctx.message[0] ? std::string("libpng: ") + ctx.message : fallback;
    error->code = "PNG";
    return false;
}

} // namespace

bool encodePng(OutputFile &file, const Picture &pic, int level, int threads,
        EncodeError *error) {
    if (pic.pages != 1 || pic.width == 0 || pic.height == 0
            || pic.width > 0x7fffffffu || pic.height > 0x7fffffffu
            || pic.rowBytes() == 0 || pic.rowBytes() > (1u << 30)) {
        error->message = "a PNG file holds one image of 1 to 2147483647 pixels a side";
        error->code = "SIZE";
        return false;
    }
    PngContext ctx;
    ctx.file = &file;
    PngHandle h(&ctx);
    if (!h.ok()) throw std::bad_alloc();
    png_set_write_fn(h.png(), &ctx, pngWrite, pngFlush);
    if (!writeHeader(h, pic)) return fail(error, ctx, "cannot write the PNG header");

    PngBands bands(pic, level, threads);
    const std::size_t total = bands.bandCount();
    std::unique_ptr<OneStream> serial;
    std::uint8_t head[2];
    zlibHeader(level, head);
    uLong adler = adler32_z(0, nullptr, 0);
    std::vector<std::uint8_t> dict;
    for (std::size_t first = 0; first < total; first += bands.groupSize()) {
        std::vector<Band> group(std::min(bands.groupSize(), total - first));
        bands.fill(group, first);
        if (!serial) bands.compress(group, first, dict);
        for (std::size_t i = 0; i < group.size(); i++) {
            Band &b = group[i];
            bool isFirst = first + i == 0, isLast = first + i + 1 == total;
            adler = adler32_combine(adler, b.adler, static_cast<z_off_t>(b.filtered.size()));
            /* Bands cost a few dozen bytes each: from one that compresses
               so well that this shows, one stream on one thread. */
            if (!serial && b.packed.size() * kBandsMaxRatio < b.filtered.size()) {
                auto window = windowBefore(group, i, dict);
                serial = std::make_unique<OneStream>(level, window.first, window.second, isFirst);
            }
            bool written = serial ? serial->add(h, b.filtered, isLast, adler) : [&] {
                std::uint8_t tail[4] = {static_cast<std::uint8_t>(adler >> 24),
                    static_cast<std::uint8_t>(adler >> 16), static_cast<std::uint8_t>(adler >> 8),
                    static_cast<std::uint8_t>(adler)};
                return writeData(h, head, isFirst ? 2 : 0, b.packed.data(), b.packed.size(),
                        tail, isLast ? 4 : 0);
            }();
            if (!written) return fail(error, ctx, "cannot write the PNG data");
        }
        auto window = windowBefore(group, group.size(), dict);
        dict.assign(window.first, window.first + window.second);
    }
    if (!writeEnd(h)) return fail(error, ctx, "cannot end the PNG file");
    return true;
}
