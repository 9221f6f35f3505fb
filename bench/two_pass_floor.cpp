/*
 * two_pass_floor.cpp --
 *
 *	The two-pass floor of a measured read (bench::twopass): the least a
 *	reader spends that must know each channel's range before it can map a
 *	sample.  The file is mapped whole, its pages populated at once; pass 1
 *	finds the finite range of each channel in one AVX2 pass; pass 2 maps
 *	each sample with the format's single-precision rule and puts the rows
 *	band by band into the photo.  Its pixels equal the reader's.
 *
 *	bench::twopass photo path offset width height nchan type ?bandbytes?
 *	        ?windowbytes?
 *	    type float or short (little-endian samples, rows top-down);
 *	    nchan 1 or 3; bandbytes: bytes of 8-bit output per put (256 KiB);
 *	    windowbytes, when given and not 0: each pass maps windows of
 *	    about that many bytes of whole rows in turn instead of the whole
 *	    file, so that its resident memory stays within a window (the
 *	    bound a reader of any file size keeps).
 *
 *	Written for the processors the benchmarks run on (AVX2); elsewhere the
 *	same work runs sample by sample (the figures are then no floor).
 */

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include <tcl.h>
#include <tk.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "two_pass_floor.h"

namespace {

#if defined(__x86_64__)

constexpr int kDefaultBand = 256 * 1024;

/* The samples of the file, mapped whole, released on every return. */
struct Mapping {
    int fd = -1;
    void *base = MAP_FAILED;
    std::size_t length = 0;
    ~Mapping() {
        if (base != MAP_FAILED) munmap(base, length);
        if (fd >= 0) close(fd);
    }
};

/* Per-channel scale and offset repeated over the lanes of P vectors. */
template <int P>
struct Lanes {
    __m256 scale[P], offset[P];
};

template <int P>
__attribute__((target("avx2")))
void lanesOf(int nchan, const float *scale, const float *offset, Lanes<P> *v) {
    alignas(32) float s[8 * P], o[8 * P];
    for (int l = 0; l < 8 * P; l++) {
        s[l] = scale[l % nchan];
        o[l] = offset[l % nchan];
    }
    for (int p = 0; p < P; p++) {
        v->scale[p] = _mm256_load_ps(s + 8 * p);
        v->offset[p] = _mm256_load_ps(o + 8 * p);
    }
}

/*
 * The same work sample by sample, for samples from..n-1: the ends of the
 * vector loops, and all of it on a processor without AVX2.
 */
void rangeFloatFrom(const float *s, std::size_t from, std::size_t n, int nchan,
        float *lo, float *hi) {
    for (std::size_t k = from; k < n; k++) {
        float x = s[k];
        int c = static_cast<int>(k % static_cast<std::size_t>(nchan));
        if (!std::isfinite(x)) continue;
        if (x > hi[c]) hi[c] = x;
        if (x < lo[c]) lo[c] = x;
    }
}

void rangeShortFrom(const std::uint16_t *s, std::size_t from, std::size_t n,
        int nchan, std::uint16_t *lo, std::uint16_t *hi) {
    for (std::size_t k = from; k < n; k++) {
        int c = static_cast<int>(k % static_cast<std::size_t>(nchan));
        if (s[k] > hi[c]) hi[c] = s[k];
        if (s[k] < lo[c]) lo[c] = s[k];
    }
}

void mapFloatsFrom(const float *s, std::size_t from, std::size_t n, int nchan,
        const float *scale, const float *offset, std::uint8_t *out) {
    for (std::size_t i = from; i < n; i++) {
        int c = static_cast<int>(i % static_cast<std::size_t>(nchan));
        float product = s[i] * scale[c];
        float r = product + offset[c];
        if (r < 0.0f) r = 0.0f;
        if (r > 1.0f) r = 1.0f;
        double y = static_cast<double>(r) * 255.0 + 0.5;
        out[i] = !(y >= 0.0) ? 0 : y >= 255.0 ? 255 : static_cast<std::uint8_t>(y);
    }
}

void mapShortsFrom(const std::uint16_t *s, std::size_t from, std::size_t n,
        int nchan, const float *scale, const float *offset, std::uint8_t *out) {
    for (std::size_t i = from; i < n; i++) {
        int c = static_cast<int>(i % static_cast<std::size_t>(nchan));
        float product = static_cast<float>(s[i]) * scale[c];
        float r = product + offset[c];
        int v = !(r > 0.0f) ? 0 : r >= 65535.0f ? 65535 : static_cast<int>(r);
        out[i] = static_cast<std::uint8_t>(v >> 8);
    }
}

/* ---- pass 1 ---- */

/*
 * The finite range per channel of float samples, P vectors a step (P = 3
 * for three channels, so that each lane keeps one channel).
 */
template <int P>
__attribute__((target("avx2")))
void rangeFloat(const float *s, std::size_t n, int nchan, float *lo, float *hi) {
    constexpr int U = P == 1 ? 4 : 3; /* vectors a step */
    __m256 vmax[U], vmin[U];
    for (int u = 0; u < U; u++) {
        vmax[u] = _mm256_set1_ps(-1e30f);
        vmin[u] = _mm256_set1_ps(1e30f);
    }
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    const __m256 inf = _mm256_set1_ps(INFINITY);
    std::size_t i = 0;
    for (; i + 8 * U <= n; i += 8 * U) {
        for (int u = 0; u < U; u++) {
            __m256 x = _mm256_loadu_ps(s + i + 8 * u);
            /* infinities become NaN, which max and min pass over */
            x = _mm256_or_ps(x, _mm256_cmp_ps(_mm256_and_ps(x, magnitude), inf, _CMP_GE_OQ));
            vmax[u] = _mm256_max_ps(x, vmax[u]);
            vmin[u] = _mm256_min_ps(x, vmin[u]);
        }
    }
    alignas(32) float a[8 * U], b[8 * U];
    for (int u = 0; u < U; u++) {
        _mm256_store_ps(a + 8 * u, vmax[u]);
        _mm256_store_ps(b + 8 * u, vmin[u]);
    }
    for (int c = 0; c < nchan; c++) {
        hi[c] = -1e30f;
        lo[c] = 1e30f;
    }
    for (int l = 0; l < 8 * U; l++) {
        int c = l % nchan;
        if (a[l] > hi[c]) hi[c] = a[l];
        if (b[l] < lo[c]) lo[c] = b[l];
    }
    rangeFloatFrom(s, i, n, nchan, lo, hi);
}

template <int P>
__attribute__((target("avx2")))
void rangeShort(const std::uint16_t *s, std::size_t n, int nchan, float *lo,
        float *hi) {
    constexpr int U = P == 1 ? 4 : 3;
    __m256i vmax[U], vmin[U];
    for (int u = 0; u < U; u++) {
        vmax[u] = _mm256_setzero_si256();
        vmin[u] = _mm256_set1_epi16(-1);
    }
    std::size_t i = 0;
    for (; i + 16 * U <= n; i += 16 * U) {
        for (int u = 0; u < U; u++) {
            __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + i + 16 * u));
            vmax[u] = _mm256_max_epu16(x, vmax[u]);
            vmin[u] = _mm256_min_epu16(x, vmin[u]);
        }
    }
    alignas(32) std::uint16_t a[16 * U], b[16 * U];
    for (int u = 0; u < U; u++) {
        _mm256_store_si256(reinterpret_cast<__m256i *>(a + 16 * u), vmax[u]);
        _mm256_store_si256(reinterpret_cast<__m256i *>(b + 16 * u), vmin[u]);
    }
    std::uint16_t h[3] = {0, 0, 0}, m[3] = {0xFFFF, 0xFFFF, 0xFFFF};
    for (int l = 0; l < 16 * U; l++) {
        int c = l % nchan;
        if (a[l] > h[c]) h[c] = a[l];
        if (b[l] < m[c]) m[c] = b[l];
    }
    rangeShortFrom(s, i, n, nchan, m, h);
    for (int c = 0; c < nchan; c++) {
        hi[c] = h[c];
        lo[c] = m[c];
    }
}

/* ---- pass 2 ---- */

/*
 * v x 255 + 0.5 truncated, exactly as in double precision, for eight v of
 * 0 to 1: with v = m 2^(E-150), ((255 m >> (149 - E)) + 1) >> 1.
 */
__attribute__((target("avx2")))
inline __m256i display8(__m256 v) {
    __m256i bits = _mm256_castps_si256(v);
    __m256i m = _mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi32(0x7FFFFF)),
            _mm256_set1_epi32(0x800000));
    __m256i a = _mm256_sub_epi32(_mm256_slli_epi32(m, 8), m);
    __m256i shift = _mm256_sub_epi32(_mm256_set1_epi32(149), _mm256_srli_epi32(bits, 23));
    return _mm256_srli_epi32(_mm256_add_epi32(_mm256_srlv_epi32(a, shift),
            _mm256_set1_epi32(1)), 1);
}

/* Four vectors of eight 0..255 integers as 32 bytes in order. */
__attribute__((target("avx2")))
inline void store32(std::uint8_t *out, __m256i a, __m256i b, __m256i c, __m256i d) {
    __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(a, b), _mm256_packus_epi32(c, d));
    bytes = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), bytes);
}

/* One float vector through the mapping: v x scale + offset, 0..1, display. */
__attribute__((target("avx2")))
inline __m256i mapFloat(const float *s, __m256 scale, __m256 offset) {
    __m256 r = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(s), scale), offset);
    /* max(r, 0) turns NaN into 0 */
    r = _mm256_min_ps(_mm256_max_ps(r, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
    return display8(r);
}

template <int P>
__attribute__((target("avx2")))
void mapFloats(const float *s, std::size_t n, const Lanes<P> &k, int nchan,
        const float *scale, const float *offset, std::uint8_t *out) {
    constexpr std::size_t step = 32 * P; /* 4P vectors: the pattern repeats */
    std::size_t i = 0;
    for (; i + step <= n; i += step) {
        for (int g = 0; g < P; g++) {
            const float *q = s + i + 32 * g;
            store32(out + i + 32 * g,
                    mapFloat(q, k.scale[(4 * g) % P], k.offset[(4 * g) % P]),
                    mapFloat(q + 8, k.scale[(4 * g + 1) % P], k.offset[(4 * g + 1) % P]),
                    mapFloat(q + 16, k.scale[(4 * g + 2) % P], k.offset[(4 * g + 2) % P]),
                    mapFloat(q + 24, k.scale[(4 * g + 3) % P], k.offset[(4 * g + 3) % P]));
        }
    }
    mapFloatsFrom(s, i, n, nchan, scale, offset, out);
}

/* Sixteen 16-bit samples through the mapping, as eight-bit bytes. */
__attribute__((target("avx2")))
inline __m256i mapShortHalf(__m128i s, __m256 scale, __m256 offset) {
    __m256 x = _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(s));
    __m256 r = _mm256_add_ps(_mm256_mul_ps(x, scale), offset);
    r = _mm256_min_ps(_mm256_max_ps(r, _mm256_setzero_ps()), _mm256_set1_ps(65535.0f));
    return _mm256_srli_epi32(_mm256_cvttps_epi32(r), 8);
}

template <int P>
__attribute__((target("avx2")))
void mapShorts(const std::uint16_t *s, std::size_t n, const Lanes<P> &k, int nchan,
        const float *scale, const float *offset, std::uint8_t *out) {
    constexpr std::size_t step = 32 * P;
    std::size_t i = 0;
    for (; i + step <= n; i += step) {
        for (int g = 0; g < P; g++) {
            const std::uint16_t *q = s + i + 32 * g;
            __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q));
            __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q + 16));
            store32(out + i + 32 * g,
                    mapShortHalf(_mm256_castsi256_si128(a), k.scale[(4 * g) % P], k.offset[(4 * g) % P]),
                    mapShortHalf(_mm256_extracti128_si256(a, 1), k.scale[(4 * g + 1) % P],
                            k.offset[(4 * g + 1) % P]),
                    mapShortHalf(_mm256_castsi256_si128(b), k.scale[(4 * g + 2) % P],
                            k.offset[(4 * g + 2) % P]),
                    mapShortHalf(_mm256_extracti128_si256(b, 1), k.scale[(4 * g + 3) % P],
                            k.offset[(4 * g + 3) % P]));
        }
    }
    mapShortsFrom(s, i, n, nchan, scale, offset, out);
}

struct Args {
    Tk_PhotoHandle photo;
    Tcl_WideInt offset;
    int w, h, nchan, band;
    bool isFloat;
};

int fail(Tcl_Interp *interp, const std::string &message) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(message.c_str(), -1));
    return TCL_ERROR;
}

/*
 * The stored rows, whole (the file mapped at once) or a window of rows at
 * a time, each window mapped with its pages populated and unmapped after
 * use, as a reader bounded in memory takes them.
 */
struct Rows {
    int fd;
    const unsigned char *whole; /* the samples of the whole mapping, or null */
    Tcl_WideInt offset;         /* file position of the first sample */
    std::size_t rowBytes, height, windowRows;

    /* f(samples, first row, rows) over every window; false when one fails */
    template <class F>
    bool each(F f) const {
        if (whole != nullptr) {
            f(whole, std::size_t{0}, height);
            return true;
        }
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        for (std::size_t r = 0; r < height; r += windowRows) {
            std::size_t n = windowRows < height - r ? windowRows : height - r;
            std::size_t at = static_cast<std::size_t>(offset) + r * rowBytes;
            std::size_t first = at / page * page;
            std::size_t length = at - first + n * rowBytes;
            void *p = mmap(nullptr, length, PROT_READ, MAP_SHARED | MAP_POPULATE, fd,
                    static_cast<off_t>(first));
            if (p == MAP_FAILED) return false;
            f(static_cast<const unsigned char *>(p) + (at - first), r, n);
            munmap(p, length);
        }
        return true;
    }
};

template <int P>
int run(Tcl_Interp *interp, const Args &a, const Rows &source) {
    const std::size_t rowSamples = static_cast<std::size_t>(a.w) * a.nchan;
    const bool vector = __builtin_cpu_supports("avx2");
    float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
    float scale[3], offset[3];
    bool mapped = source.each([&](const unsigned char *samples, std::size_t, std::size_t rows) {
        const std::size_t total = rows * rowSamples;
        const auto *floats = reinterpret_cast<const float *>(samples);
        const auto *shorts = reinterpret_cast<const std::uint16_t *>(samples);
        float l[3] = {1e30f, 1e30f, 1e30f}, h[3] = {-1e30f, -1e30f, -1e30f};
        if (a.isFloat && vector) {
            rangeFloat<P>(floats, total, a.nchan, l, h);
        } else if (a.isFloat) {
            rangeFloatFrom(floats, 0, total, a.nchan, l, h);
        } else if (vector) {
            rangeShort<P>(shorts, total, a.nchan, l, h);
        } else {
            std::uint16_t sl[3] = {0xFFFF, 0xFFFF, 0xFFFF}, sh[3] = {0, 0, 0};
            rangeShortFrom(shorts, 0, total, a.nchan, sl, sh);
            for (int c = 0; c < a.nchan; c++) {
                l[c] = sl[c];
                h[c] = sh[c];
            }
        }
        for (int c = 0; c < a.nchan; c++) {
            if (h[c] > hi[c]) hi[c] = h[c];
            if (l[c] < lo[c]) lo[c] = l[c];
        }
    });
    if (!mapped) return fail(interp, "cannot map the file");
    for (int c = 0; c < a.nchan; c++) {
        scale[c] = (a.isFloat ? 1.0f : 65535.0f) / (hi[c] - lo[c]);
        float product = lo[c] * scale[c];
        offset[c] = 0.0f - product;
    }
    Lanes<P> k;
    if (vector) lanesOf<P>(a.nchan, scale, offset, &k);
    std::size_t bandRows = static_cast<std::size_t>(a.band) / rowSamples;
    if (bandRows == 0) bandRows = 1;
    if (bandRows > static_cast<std::size_t>(a.h)) bandRows = static_cast<std::size_t>(a.h);
    unsigned char *out = reinterpret_cast<unsigned char *>(Tcl_AttemptAlloc(
            static_cast<unsigned>(bandRows * rowSamples)));
    if (out == nullptr) return fail(interp, "out of memory");
    int rc = Tk_PhotoExpand(interp, a.photo, a.w, a.h);
    Tk_PhotoImageBlock block;
    block.pixelPtr = out;
    block.width = a.w;
    block.pitch = static_cast<int>(rowSamples);
    block.pixelSize = a.nchan;
    block.offset[0] = 0;
    block.offset[1] = a.nchan > 1 ? 1 : 0;
    block.offset[2] = a.nchan > 1 ? 2 : 0;
    block.offset[3] = 0;
    mapped = source.each([&](const unsigned char *samples, std::size_t r0, std::size_t rows) {
        const auto *floats = reinterpret_cast<const float *>(samples);
        const auto *shorts = reinterpret_cast<const std::uint16_t *>(samples);
        for (std::size_t r = 0; rc == TCL_OK && r < rows;) {
            std::size_t n = bandRows < rows - r ? bandRows : rows - r;
            std::size_t first = r * rowSamples, count = n * rowSamples;
            if (a.isFloat && vector) {
                mapFloats<P>(floats + first, count, k, a.nchan, scale, offset, out);
            } else if (a.isFloat) {
                mapFloatsFrom(floats + first, 0, count, a.nchan, scale, offset, out);
            } else if (vector) {
                mapShorts<P>(shorts + first, count, k, a.nchan, scale, offset, out);
            } else {
                mapShortsFrom(shorts + first, 0, count, a.nchan, scale, offset, out);
            }
            block.height = static_cast<int>(n);
            rc = Tk_PhotoPutBlock(interp, a.photo, &block, 0, static_cast<int>(r0 + r),
                    a.w, static_cast<int>(n), TK_PHOTO_COMPOSITE_OVERLAY);
            r += n;
        }
    });
    Tcl_Free(reinterpret_cast<char *>(out));
    if (!mapped) return fail(interp, "cannot map the file");
    return rc;
}

int TwoPassCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    if (objc < 8 || objc > 10) {
        Tcl_WrongNumArgs(interp, 1, objv,
                "photo path offset width height nchan type ?bandbytes? ?windowbytes?");
        return TCL_ERROR;
    }
    Args a;
    a.band = kDefaultBand;
    int window = 0;
    a.photo = Tk_FindPhoto(interp, Tcl_GetString(objv[1]));
    if (a.photo == nullptr) return fail(interp, "no such photo");
    if (Tcl_GetWideIntFromObj(interp, objv[3], &a.offset) != TCL_OK
            || Tcl_GetIntFromObj(interp, objv[4], &a.w) != TCL_OK
            || Tcl_GetIntFromObj(interp, objv[5], &a.h) != TCL_OK
            || Tcl_GetIntFromObj(interp, objv[6], &a.nchan) != TCL_OK
            || (objc >= 9 && Tcl_GetIntFromObj(interp, objv[8], &a.band) != TCL_OK)
            || (objc == 10 && Tcl_GetIntFromObj(interp, objv[9], &window) != TCL_OK)) {
        return TCL_ERROR;
    }
    std::string type = Tcl_GetString(objv[7]);
    a.isFloat = type == "float";
    if ((!a.isFloat && type != "short") || (a.nchan != 1 && a.nchan != 3)
            || a.w <= 0 || a.h <= 0 || a.band <= 0 || a.offset < 0 || window < 0) {
        return fail(interp, "bad type, channel count, size, band or window");
    }
    Mapping m;
    struct stat st;
    m.fd = open(Tcl_GetString(objv[2]), O_RDONLY);
    if (m.fd < 0 || fstat(m.fd, &st) != 0) return fail(interp, "cannot open the file");
    Rows rows{m.fd, nullptr, a.offset,
        static_cast<std::size_t>(a.w) * a.nchan * (a.isFloat ? 4 : 2),
        static_cast<std::size_t>(a.h), 0};
    if (static_cast<std::size_t>(st.st_size)
            < static_cast<std::size_t>(a.offset) + rows.rowBytes * rows.height) {
        return fail(interp, "file too short");
    }
    if (window > 0) {
        rows.windowRows = static_cast<std::size_t>(window) / rows.rowBytes;
        if (rows.windowRows == 0) rows.windowRows = 1;
    } else {
        m.length = static_cast<std::size_t>(st.st_size);
        m.base = mmap(nullptr, m.length, PROT_READ, MAP_SHARED | MAP_POPULATE, m.fd, 0);
        if (m.base == MAP_FAILED) return fail(interp, "cannot map the file");
        rows.whole = static_cast<const unsigned char *>(m.base) + a.offset;
    }
    return a.nchan == 1 ? run<1>(interp, a, rows) : run<3>(interp, a, rows);
}

#else

int TwoPassCmd(ClientData, Tcl_Interp *interp, int, Tcl_Obj *const[]) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj("the floor needs an x86-64 processor", -1));
    return TCL_ERROR;
}

#endif

} // namespace

void registerTwoPassFloor(Tcl_Interp *interp) {
    Tcl_CreateObjCommand(interp, "bench::twopass", TwoPassCmd, nullptr, nullptr);
}
