/*
 * floors.cpp --
 *
 *	The benchmark helper, a small Tcl extension (package quorix::bench).
 *	It writes the test images (RAW and Tk's PGM/PPM of the same pixels) and
 *	provides the floors that the readers and writers are measured against:
 *	the least work Tk and Tcl's channels allow for the same bytes.
 *
 *	bench::genraw path width height nchan pixeltype ?byteorder?
 *	bench::genpnm path width height nchan
 *	    Write a RAW file (byte, short or float samples, TopDown) or a
 *	    P5/P6 file.  The byte samples of both are the same for the same
 *	    size and channel count.
 *	bench::readput photo path offset nbytes width height nchan
 *	    One-buffer floor: reads nbytes from offset into one fresh buffer,
 *	    then puts its first width x height x nchan bytes as one ready 8-bit
 *	    block.
 *	bench::stream photo path offset width height nchan ?bandbytes?
 *	    Streaming floor: reads the rows in bands of at most bandbytes
 *	    (64 KiB) through one reused buffer and puts each band.
 *	bench::writefloor photo path nchan
 *	    Write floor: packs the photo's red (or red, green and blue) bytes
 *	    in 64 KiB bands behind a RAW header and writes each band.
 *	bench::fdread photo path offset nbytes width height nchan
 *	bench::fdstream photo path offset width height nchan ?bandbytes?
 *	bench::fdwrite photo path nchan
 *	    The same floors on the file descriptor: read() and write() in
 *	    large blocks, past Tcl's channel buffers, the physical limit of
 *	    the work.  fdread reads with one read() call per 1 GiB into one
 *	    fresh buffer, fdstream and fdwrite through one reused band of
 *	    1 MiB.
 *	bench::fdsamples photo path offset width height nchan samplebytes
 *	    ?bandbytes?
 *	    Sample streaming floor: reads the bytes of float or 16-bit rows
 *	    with read() in requests of bandbytes (64 KiB) and puts a ready
 *	    8-bit block for each band of rows that has arrived.
 *	bench::chanread path offset mode
 *	    Ways through a file channel: reads the header (offset bytes) a
 *	    byte at a time with Tcl_Read, then the rest in requests of
 *	    256 KiB into one reused buffer; returns a checksum of the bytes.
 *	    mode: tclread (the channel's own buffer), bufsize (a 1 MiB
 *	    channel buffer for the samples), readraw (what Tcl buffered, then
 *	    Tcl_ReadRaw past the buffer), fd (what Tcl buffered, then read()
 *	    on the OS handle).
 *	The photo format "benchnull" writes nothing: `$img write f -format
 *	benchnull` costs what Tk's write command does before any format's
 *	writer runs.
 *	bench::twopass photo path offset width height nchan type ?bandbytes?
 *	    Two-pass floor of a measured read (two_pass_floor.cpp).
 *	bench::maxrss
 *	    Peak resident set size of this process, in KiB.
 */

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <tcl.h>
#include <tk.h>

#include "two_pass_floor.h"

namespace {

constexpr std::size_t kBandBytes = 64 * 1024;

/* Band of the file-descriptor floors. */
constexpr std::size_t kFdBandBytes = 1024 * 1024;

struct TclFree {
    void operator()(void *p) const noexcept {
        if (p != nullptr) Tcl_Free(static_cast<char *>(p));
    }
};
using Buffer = std::unique_ptr<unsigned char[], TclFree>;

Buffer attempt(std::size_t bytes) {
    if (bytes == 0 || bytes > 0xFFFFFFFFu) return Buffer();
    return Buffer(reinterpret_cast<unsigned char *>(
            Tcl_AttemptAlloc(static_cast<unsigned int>(bytes))));
}

int fail(Tcl_Interp *interp, const std::string &message) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(message.c_str(), -1));
    return TCL_ERROR;
}

/* Closes a channel on every return. */
struct Channel {
    Tcl_Interp *interp;
    Tcl_Channel chan;
    ~Channel() {
        if (chan != nullptr) Tcl_Close(interp, chan);
    }
    int close() {
        Tcl_Channel c = chan;
        chan = nullptr;
        return Tcl_Close(interp, c);
    }
};

Tcl_Channel openBinary(Tcl_Interp *interp, const char *path,
        const char *mode) {
    Tcl_Channel chan = Tcl_OpenFileChannel(interp, path, mode, 0644);
    if (chan != nullptr
            && Tcl_SetChannelOption(interp, chan, "-translation", "binary")
                    != TCL_OK) {
        Tcl_Close(interp, chan);
        return nullptr;
    }
    return chan;
}

/* Reads exactly count bytes (Tcl_Read may deliver less at a time). */
bool readFully(Tcl_Channel chan, unsigned char *out, std::size_t count) {
    while (count > 0) {
        int want = count > (1u << 30) ? (1 << 30) : static_cast<int>(count);
        int n = Tcl_Read(chan, reinterpret_cast<char *>(out), want);
        if (n <= 0) return false;
        out += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

/* ------------------------------------------------------------------ */
/* Test images.                                                         */

/* A cheap deterministic noise source (xorshift32). */
struct Noise {
    std::uint32_t s = 2463534242u;
    std::uint32_t next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
};

/* Sample values: smooth gradients with a little noise, per channel. */
std::uint8_t byteSample(int x, int y, int c, Noise &n) {
    return static_cast<std::uint8_t>(x + 2 * y + 85 * c + (n.next() >> 28));
}
std::uint16_t shortSample(int x, int y, int c, int w, Noise &n) {
    return static_cast<std::uint16_t>(
            (static_cast<std::uint32_t>(x) * 65535u / static_cast<std::uint32_t>(w)
             + 37u * static_cast<std::uint32_t>(y) + 20000u * static_cast<std::uint32_t>(c)
             + (n.next() >> 24)) & 0xFFFFu);
}
float floatSample(int x, int y, int c, Noise &n) {
    return std::sin(static_cast<float>(x) * 0.01f) * 500.0f
            + static_cast<float>(y) * 0.25f - 300.0f * static_cast<float>(c)
            + static_cast<float>(n.next() >> 20) * 1e-3f;
}

struct File {
    std::FILE *f;
    ~File() {
        if (f != nullptr) std::fclose(f);
    }
};

int pixelTypeCode(const char *name) {
    if (std::strcmp(name, "float") == 0) return 0;
    if (std::strcmp(name, "short") == 0) return 1;
    if (std::strcmp(name, "byte") == 0) return 2;
    return -1;
}

bool hostIsLittle() {
    const std::uint16_t one = 1;
    unsigned char b;
    std::memcpy(&b, &one, 1);
    return b == 1;
}

void storeSample(unsigned char *out, const void *value, std::size_t size,
        bool swap) {
    const auto *in = static_cast<const unsigned char *>(value);
    for (std::size_t i = 0; i < size; ++i) out[i] = in[swap ? size - 1 - i : i];
}

/* Writes the rows of one image; pixelType -1 means PNM (byte samples). */
bool writeSamples(std::FILE *f, int w, int h, int nchan, int pixelType,
        bool swap) {
    const std::size_t size = pixelType == 0 ? 4 : pixelType == 1 ? 2 : 1;
    const std::size_t rowBytes = static_cast<std::size_t>(w) * nchan * size;
    Buffer row = attempt(rowBytes);
    if (!row) return false;
    Noise noise;
    for (int y = 0; y < h; ++y) {
        unsigned char *p = row.get();
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < nchan; ++c, p += size) {
                if (pixelType == 0) {
                    float v = floatSample(x, y, c, noise);
                    storeSample(p, &v, 4, swap);
                } else if (pixelType == 1) {
                    std::uint16_t v = shortSample(x, y, c, w, noise);
                    storeSample(p, &v, 2, swap);
                } else {
                    *p = byteSample(x, y, c, noise);
                }
            }
        }
        if (std::fwrite(row.get(), 1, rowBytes, f) != rowBytes) return false;
    }
    return true;
}

bool sizeArgs(Tcl_Interp *interp, Tcl_Obj *const objv[], int &w, int &h,
        int &nchan) {
    if (Tcl_GetIntFromObj(interp, objv[0], &w) != TCL_OK
            || Tcl_GetIntFromObj(interp, objv[1], &h) != TCL_OK
            || Tcl_GetIntFromObj(interp, objv[2], &nchan) != TCL_OK) {
        return false;
    }
    if (w <= 0 || h <= 0 || (nchan != 1 && nchan != 3)) {
        fail(interp, "bad size or channel count");
        return false;
    }
    return true;
}

int GenRawCmd(ClientData, Tcl_Interp *interp, int objc,
        Tcl_Obj *const objv[]) {
    if (objc != 6 && objc != 7) {
        Tcl_WrongNumArgs(interp, 1, objv,
                "path width height nchan pixeltype ?Intel|Motorola?");
        return TCL_ERROR;
    }
    int w, h, nchan;
    if (!sizeArgs(interp, objv + 2, w, h, nchan)) return TCL_ERROR;
    const char *typeName = Tcl_GetString(objv[5]);
    int type = pixelTypeCode(typeName);
    if (type < 0) return fail(interp, "bad pixel type");
    const char *order = objc == 7 ? Tcl_GetString(objv[6]) : "Intel";
    bool little = std::strcmp(order, "Intel") == 0;
    if (!little && std::strcmp(order, "Motorola") != 0) {
        return fail(interp, "bad byte order");
    }
    File out{std::fopen(Tcl_GetString(objv[1]), "wb")};
    if (out.f == nullptr) return fail(interp, "cannot create file");
    std::fprintf(out.f, "Magic=RAW\nWidth=%d\nHeight=%d\nNumChan=%d\n"
            "ByteOrder=%s\nScanOrder=TopDown\nPixelType=%s\n",
            w, h, nchan, order, typeName);
    if (!writeSamples(out.f, w, h, nchan, type, little != hostIsLittle())) {
        return fail(interp, "write failed");
    }
    return TCL_OK;
}

int GenPnmCmd(ClientData, Tcl_Interp *interp, int objc,
        Tcl_Obj *const objv[]) {
    if (objc != 5) {
        Tcl_WrongNumArgs(interp, 1, objv, "path width height nchan");
        return TCL_ERROR;
    }
    int w, h, nchan;
    if (!sizeArgs(interp, objv + 2, w, h, nchan)) return TCL_ERROR;
    File out{std::fopen(Tcl_GetString(objv[1]), "wb")};
    if (out.f == nullptr) return fail(interp, "cannot create file");
    std::fprintf(out.f, "P%d\n%d %d\n255\n", nchan == 1 ? 5 : 6, w, h);
    if (!writeSamples(out.f, w, h, nchan, 2, false)) {
        return fail(interp, "write failed");
    }
    return TCL_OK;
}

/* ------------------------------------------------------------------ */
/* The two ways to the file.                                            */

/*
 * Every floor moves its bytes one of two ways: through a Tcl channel,
 * with Tcl's buffering and its costs, or on the file descriptor with
 * read() and write() in large blocks, past Tcl's channel buffers, the
 * physical limit of the work.  Each way opens, reads or writes all it is
 * asked for, and closes; kBand is the band that its streaming floors use.
 */

/* Closes a file descriptor on every return. */
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

/* read() until count bytes are in or the file ends. */
bool fdReadFully(int fd, unsigned char *out, std::size_t count) {
    while (count > 0) {
        std::size_t want = std::min<std::size_t>(count, 1u << 30);
        ssize_t n = ::read(fd, out, want);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

bool fdWriteFully(int fd, const unsigned char *in, std::size_t count) {
    while (count > 0) {
        ssize_t n = ::write(fd, in, std::min<std::size_t>(count, 1u << 30));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        in += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

struct ChannelFile {
    static constexpr std::size_t kBand = kBandBytes;
    Channel c;
    explicit ChannelFile(Tcl_Interp *interp) : c{interp, nullptr} {}
    bool openRead(const char *path, Tcl_WideInt offset) {
        c.chan = openBinary(c.interp, path, "r");
        if (c.chan == nullptr) return false;
        if (Tcl_Seek(c.chan, offset, SEEK_SET) < 0) {
            fail(c.interp, "seek failed");
            return false;
        }
        return true;
    }
    bool openWrite(const char *path) {
        c.chan = openBinary(c.interp, path, "w");
        return c.chan != nullptr;
    }
    bool read(unsigned char *out, std::size_t count) {
        return readFully(c.chan, out, count);
    }
    /* count: a header or a band, far below 2 GiB */
    bool write(const unsigned char *in, std::size_t count) {
        int n = static_cast<int>(count);
        return Tcl_Write(c.chan, reinterpret_cast<const char *>(in), n) == n;
    }
    int close() { return c.close(); }
};

struct FdFile {
    static constexpr std::size_t kBand = kFdBandBytes;
    Tcl_Interp *interp;
    Fd f{-1};
    explicit FdFile(Tcl_Interp *i) : interp(i) {}
    bool openRead(const char *path, Tcl_WideInt offset) {
        f.fd = ::open(path, O_RDONLY);
        if (f.fd < 0) {
            fail(interp, std::string("cannot open ") + path);
            return false;
        }
        if (::lseek(f.fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
            fail(interp, "seek failed");
            return false;
        }
        return true;
    }
    bool openWrite(const char *path) {
        f.fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (f.fd < 0) {
            fail(interp, "cannot create file");
            return false;
        }
        return true;
    }
    bool read(unsigned char *out, std::size_t count) {
        return fdReadFully(f.fd, out, count);
    }
    bool write(const unsigned char *in, std::size_t count) {
        return fdWriteFully(f.fd, in, count);
    }
    int close() {
        int fd = f.fd;
        f.fd = -1;
        if (::close(fd) != 0) return fail(interp, "close failed");
        return TCL_OK;
    }
};

/* ------------------------------------------------------------------ */
/* Read floors.                                                         */

struct ReadArgs {
    Tk_PhotoHandle photo;
    const char *path;
    Tcl_WideInt offset;
    int w, h, nchan;
};

bool photoArg(Tcl_Interp *interp, Tcl_Obj *name, Tk_PhotoHandle &photo) {
    photo = Tk_FindPhoto(interp, Tcl_GetString(name));
    if (photo == nullptr) {
        fail(interp, std::string("no photo named ") + Tcl_GetString(name));
        return false;
    }
    return true;
}

/* A block over 8-bit rows of nchan samples, like the readers put. */
Tk_PhotoImageBlock byteBlock(unsigned char *pixels, int w, int h, int nchan) {
    Tk_PhotoImageBlock block;
    block.pixelPtr = pixels;
    block.width = w;
    block.height = h;
    block.pitch = w * nchan;
    block.pixelSize = nchan;
    block.offset[0] = 0;
    block.offset[1] = nchan > 1 ? 1 : 0;
    block.offset[2] = nchan > 1 ? 2 : 0;
    block.offset[3] = 0;
    return block;
}

/* One-buffer floor (bench::readput, bench::fdread). */
template <class File>
int OneBufferCmd(ClientData, Tcl_Interp *interp, int objc,
        Tcl_Obj *const objv[]) {
    if (objc != 8) {
        Tcl_WrongNumArgs(interp, 1, objv,
                "photo path offset nbytes width height nchan");
        return TCL_ERROR;
    }
    ReadArgs a;
    Tcl_WideInt nbytes;
    if (!photoArg(interp, objv[1], a.photo)
            || Tcl_GetWideIntFromObj(interp, objv[3], &a.offset) != TCL_OK
            || Tcl_GetWideIntFromObj(interp, objv[4], &nbytes) != TCL_OK
            || !sizeArgs(interp, objv + 5, a.w, a.h, a.nchan)) {
        return TCL_ERROR;
    }
    const std::size_t blockBytes = static_cast<std::size_t>(a.w) * a.h * a.nchan;
    if (nbytes < 0 || static_cast<std::size_t>(nbytes) < blockBytes) {
        return fail(interp, "fewer bytes than the block needs");
    }
    File in{interp};
    if (!in.openRead(Tcl_GetString(objv[2]), a.offset)) return TCL_ERROR;
    Buffer data = attempt(static_cast<std::size_t>(nbytes));
    if (!data) return fail(interp, "out of memory");
    if (!in.read(data.get(), static_cast<std::size_t>(nbytes))) {
        return fail(interp, "file too short");
    }
    if (Tk_PhotoExpand(interp, a.photo, a.w, a.h) != TCL_OK) return TCL_ERROR;
    Tk_PhotoImageBlock block = byteBlock(data.get(), a.w, a.h, a.nchan);
    return Tk_PhotoPutBlock(interp, a.photo, &block, 0, 0, a.w, a.h,
            TK_PHOTO_COMPOSITE_OVERLAY);
}

/* Streaming floor (bench::stream, bench::fdstream). */
template <class File>
int StreamCmd(ClientData, Tcl_Interp *interp, int objc,
        Tcl_Obj *const objv[]) {
    if (objc != 7 && objc != 8) {
        Tcl_WrongNumArgs(interp, 1, objv,
                "photo path offset width height nchan ?bandbytes?");
        return TCL_ERROR;
    }
    ReadArgs a;
    int bandBytes = static_cast<int>(File::kBand);
    if (!photoArg(interp, objv[1], a.photo)
            || Tcl_GetWideIntFromObj(interp, objv[3], &a.offset) != TCL_OK
            || !sizeArgs(interp, objv + 4, a.w, a.h, a.nchan)
            || (objc == 8 && Tcl_GetIntFromObj(interp, objv[7], &bandBytes) != TCL_OK)) {
        return TCL_ERROR;
    }
    const std::size_t rowBytes = static_cast<std::size_t>(a.w) * a.nchan;
    std::size_t rowsPerBand = bandBytes > 0 ? static_cast<std::size_t>(bandBytes) / rowBytes : 1;
    if (rowsPerBand == 0) rowsPerBand = 1;
    File in{interp};
    if (!in.openRead(Tcl_GetString(objv[2]), a.offset)) return TCL_ERROR;
    Buffer band = attempt(rowsPerBand * rowBytes);
    if (!band) return fail(interp, "out of memory");
    if (Tk_PhotoExpand(interp, a.photo, a.w, a.h) != TCL_OK) return TCL_ERROR;
    for (int y = 0; y < a.h;) {
        int rows = static_cast<int>(std::min<std::size_t>(rowsPerBand,
                static_cast<std::size_t>(a.h - y)));
        if (!in.read(band.get(), rows * rowBytes)) {
            return fail(interp, "file too short");
        }
        Tk_PhotoImageBlock block = byteBlock(band.get(), a.w, rows, a.nchan);
        if (Tk_PhotoPutBlock(interp, a.photo, &block, 0, y, a.w, rows,
                    TK_PHOTO_COMPOSITE_OVERLAY) != TCL_OK) {
            return TCL_ERROR;
        }
        y += rows;
    }
    return TCL_OK;
}

/*
 * Sample streaming floor (bench::fdsamples): the least a reader of float
 * or 16-bit samples spends.  The samples' bytes are read with read() in
 * requests of bandbytes (64 KiB) through one reused buffer, and for each
 * band of rows that has arrived a ready 8-bit block of those rows is put,
 * as a reader that converts them at no cost would.
 */
int SampleStreamCmd(ClientData, Tcl_Interp *interp, int objc,
        Tcl_Obj *const objv[]) {
    if (objc != 8 && objc != 9) {
        Tcl_WrongNumArgs(interp, 1, objv,
                "photo path offset width height nchan samplebytes ?bandbytes?");
        return TCL_ERROR;
    }
    ReadArgs a;
    int sampleBytes = 0, bandBytes = static_cast<int>(kBandBytes);
    if (!photoArg(interp, objv[1], a.photo)
            || Tcl_GetWideIntFromObj(interp, objv[3], &a.offset) != TCL_OK
            || !sizeArgs(interp, objv + 4, a.w, a.h, a.nchan)
            || Tcl_GetIntFromObj(interp, objv[7], &sampleBytes) != TCL_OK
            || (objc == 9 && Tcl_GetIntFromObj(interp, objv[8], &bandBytes) != TCL_OK)) {
        return TCL_ERROR;
    }
    if (sampleBytes <= 0 || bandBytes <= 0) return fail(interp, "bad sample or band size");
    const std::size_t outRowBytes = static_cast<std::size_t>(a.w) * a.nchan;
    const std::size_t inRowBytes = outRowBytes * static_cast<std::size_t>(sampleBytes);
    /* a band of output rows, as the readers put them */
    std::size_t rows = std::max<std::size_t>(1, kBandBytes / outRowBytes);
    rows = std::min<std::size_t>(rows, static_cast<std::size_t>(a.h));
    FdFile in{interp};
    if (!in.openRead(Tcl_GetString(objv[2]), a.offset)) return TCL_ERROR;
    Buffer samples = attempt(rows * inRowBytes);
    Buffer ready = attempt(rows * outRowBytes);
    if (!samples || !ready) return fail(interp, "out of memory");
    std::memset(ready.get(), 0x80, rows * outRowBytes);
    if (Tk_PhotoExpand(interp, a.photo, a.w, a.h) != TCL_OK) return TCL_ERROR;
    for (int y = 0; y < a.h;) {
        int n = static_cast<int>(std::min<std::size_t>(rows, static_cast<std::size_t>(a.h - y)));
        std::size_t want = static_cast<std::size_t>(n) * inRowBytes;
        for (std::size_t got = 0; got < want;) {
            std::size_t piece = std::min<std::size_t>(want - got, static_cast<std::size_t>(bandBytes));
            if (!in.read(samples.get() + got, piece)) return fail(interp, "file too short");
            got += piece;
        }
        Tk_PhotoImageBlock block = byteBlock(ready.get(), a.w, n, a.nchan);
        if (Tk_PhotoPutBlock(interp, a.photo, &block, 0, y, a.w, n,
                    TK_PHOTO_COMPOSITE_OVERLAY) != TCL_OK) {
            return TCL_ERROR;
        }
        y += n;
    }
    return TCL_OK;
}

/* ------------------------------------------------------------------ */
/* Write floors.                                                        */

/* Packs the red (or red, green and blue) bytes of rows y .. y+rows-1. */
void packRows(const Tk_PhotoImageBlock &block, int y, int rows, int nchan,
        unsigned char *o) {
    const int g = block.offset[1] - block.offset[0];
    const int b = block.offset[2] - block.offset[0];
    for (int r = 0; r < rows; ++r) {
        const unsigned char *p = block.pixelPtr + block.offset[0]
                + static_cast<std::size_t>(y + r) * block.pitch;
        for (int x = 0; x < block.width; ++x, p += block.pixelSize) {
            *o++ = p[0];
            if (nchan == 3) {
                *o++ = p[g];
                *o++ = p[b];
            }
        }
    }
}

/* Write floor (bench::writefloor, bench::fdwrite). */
template <class File>
int WriteCmd(ClientData, Tcl_Interp *interp, int objc,
        Tcl_Obj *const objv[]) {
    if (objc != 4) {
        Tcl_WrongNumArgs(interp, 1, objv, "photo path nchan");
        return TCL_ERROR;
    }
    Tk_PhotoHandle photo;
    int nchan;
    if (!photoArg(interp, objv[1], photo)
            || Tcl_GetIntFromObj(interp, objv[3], &nchan) != TCL_OK) {
        return TCL_ERROR;
    }
    if (nchan != 1 && nchan != 3) return fail(interp, "nchan must be 1 or 3");
    Tk_PhotoImageBlock block;
    Tk_PhotoGetImage(photo, &block);
    File out{interp};
    if (!out.openWrite(Tcl_GetString(objv[2]))) return TCL_ERROR;
    char header[160];
    int len = std::snprintf(header, sizeof header, "Magic=RAW\nWidth=%d\n"
            "Height=%d\nNumChan=%d\nByteOrder=%s\nScanOrder=TopDown\n"
            "PixelType=byte\n", block.width, block.height, nchan,
            hostIsLittle() ? "Intel" : "Motorola");
    if (!out.write(reinterpret_cast<unsigned char *>(header),
                static_cast<std::size_t>(len))) {
        return fail(interp, "write failed");
    }
    const std::size_t rowBytes = static_cast<std::size_t>(block.width) * nchan;
    if (rowBytes > 0 && block.height > 0) {
        std::size_t rowsPerBand = std::max<std::size_t>(1, File::kBand / rowBytes);
        Buffer band = attempt(rowsPerBand * rowBytes);
        if (!band) return fail(interp, "out of memory");
        for (int y = 0; y < block.height;) {
            int rows = static_cast<int>(std::min<std::size_t>(rowsPerBand,
                    static_cast<std::size_t>(block.height - y)));
            packRows(block, y, rows, nchan, band.get());
            if (!out.write(band.get(), rows * rowBytes)) {
                return fail(interp, "write failed");
            }
            y += rows;
        }
    }
    return out.close();
}

/* ------------------------------------------------------------------ */
/* Ways through a channel.                                              */

int ChanReadCmd(ClientData, Tcl_Interp *interp, int objc,
        Tcl_Obj *const objv[]) {
    if (objc != 4) {
        Tcl_WrongNumArgs(interp, 1, objv, "path offset mode");
        return TCL_ERROR;
    }
    int offset;
    if (Tcl_GetIntFromObj(interp, objv[2], &offset) != TCL_OK) return TCL_ERROR;
    const std::string mode = Tcl_GetString(objv[3]);
    Channel in{interp, openBinary(interp, Tcl_GetString(objv[1]), "r")};
    if (in.chan == nullptr) return TCL_ERROR;
    for (int i = 0; i < offset; ++i) {
        char c;
        if (Tcl_Read(in.chan, &c, 1) != 1) return fail(interp, "file too short");
    }
    constexpr int kRequest = 256 * 1024;
    Buffer band = attempt(kRequest);
    if (!band) return fail(interp, "out of memory");
    char *buf = reinterpret_cast<char *>(band.get());
    std::uint64_t sum = 0, total = 0;
    int saved = Tcl_GetChannelBufferSize(in.chan);
    if (mode == "bufsize") Tcl_SetChannelBufferSize(in.chan, 1 << 20);
    int fd = -1;
    if (mode == "fd") {
        ClientData h;
        if (Tcl_GetChannelHandle(in.chan, TCL_READABLE, &h) != TCL_OK) {
            return fail(interp, "no OS handle");
        }
        fd = static_cast<int>(reinterpret_cast<std::intptr_t>(h));
    }
    int pending = mode == "readraw" || mode == "fd" ? Tcl_InputBuffered(in.chan) : 0;
    for (;;) {
        int n;
        bool fromBuffer = pending > 0;
        if (fromBuffer) {
            n = Tcl_Read(in.chan, buf, std::min(pending, kRequest));
            pending -= n > 0 ? n : pending;
        } else if (mode == "readraw") {
            n = 0;
            while (n < kRequest) {
                int k = Tcl_ReadRaw(in.chan, buf + n, kRequest - n);
                if (k <= 0) break;
                n += k;
            }
        } else if (mode == "fd") {
            n = 0;
            while (n < kRequest) {
                ssize_t k = ::read(fd, buf + n, static_cast<std::size_t>(kRequest - n));
                if (k <= 0) break;
                n += static_cast<int>(k);
            }
        } else {
            n = Tcl_Read(in.chan, buf, kRequest);
        }
        if (n <= 0) break;
        /* every 64th byte of the file, wherever the requests end */
        for (int i = static_cast<int>((64 - total % 64) % 64); i < n; i += 64) {
            sum = sum * 31 + static_cast<unsigned char>(buf[i]);
        }
        total += static_cast<std::uint64_t>(n);
        if (n < kRequest && !fromBuffer) break;
    }
    if (mode == "bufsize") Tcl_SetChannelBufferSize(in.chan, saved);
    Tcl_SetObjResult(interp, Tcl_NewWideIntObj(static_cast<Tcl_WideInt>((sum + total) >> 1)));
    return TCL_OK;
}

extern "C" int NullWrite(Tcl_Interp *, const char *, Tcl_Obj *,
        Tk_PhotoImageBlock *) {
    return TCL_OK;
}

Tk_PhotoImageFormat nullFormat = {
    const_cast<char *>("benchnull"), nullptr, nullptr, nullptr, nullptr,
    NullWrite, nullptr, nullptr,
};

int MaxRssCmd(ClientData, Tcl_Interp *interp, int objc,
        Tcl_Obj *const objv[]) {
    if (objc != 1) {
        Tcl_WrongNumArgs(interp, 1, objv, "");
        return TCL_ERROR;
    }
    struct rusage usage;
    if (getrusage(RUSAGE_SELF, &usage) != 0) return fail(interp, "getrusage failed");
    Tcl_SetObjResult(interp, Tcl_NewWideIntObj(usage.ru_maxrss));
    return TCL_OK;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int Quorixbench_Init(
        Tcl_Interp *interp) {
    if (Tcl_InitStubs(interp, "8.6-", 0) == nullptr) return TCL_ERROR;
    if (Tk_InitStubs(interp, "8.6-", 0) == nullptr) return TCL_ERROR;
    Tcl_CreateObjCommand(interp, "bench::genraw", GenRawCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "bench::genpnm", GenPnmCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "bench::readput", OneBufferCmd<ChannelFile>, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "bench::stream", StreamCmd<ChannelFile>, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "bench::writefloor", WriteCmd<ChannelFile>, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "bench::fdread", OneBufferCmd<FdFile>, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "bench::fdstream", StreamCmd<FdFile>, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "bench::fdwrite", WriteCmd<FdFile>, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "bench::fdsamples", SampleStreamCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "bench::chanread", ChanReadCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "bench::maxrss", MaxRssCmd, nullptr, nullptr);
    registerTwoPassFloor(interp);
    Tk_CreatePhotoImageFormat(&nullFormat);
    return Tcl_PkgProvide(interp, "quorix::bench", "1.3");
}
