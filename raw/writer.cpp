/*
 * writer.cpp --
 *
 *	The writer: a photo block as a RAW header and 8-bit rows.
 *
 *	ChnWrite --	$img write file -format raw: a file channel.
 *	StringWrite --	$img data -format raw: base64 text in the result.
 *	CommonWrite --	the shared body: options, header, rows.
 *
 *	The data is the seven header lines (ByteOrder naming the host's order,
 *	PixelType byte) followed by width x height x nchan bytes: one channel
 *	(red), three (red, green, blue) or four (with alpha), rows in the order
 *	of the -scanorder option.  Of the options only -nchan, -scanorder and
 *	-verbose change what is written, but every option is parsed and
 *	checked, before anything is opened or written.
 */

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base_api.h"
#include "callbacks.h"
#include "options.h"
#include "records.h"
#include "simd.h"

namespace {

/* Rows go out in bands of about this many bytes, one write per band. */
constexpr std::size_t kWriteBandBytes = 1024 * 1024;

/* The name that string data carries in the verbose report. */
const char kInlineDataName[] = "InlineData";

/*
 * Where a pixel's components lie, counted from its red component.  Alpha
 * is taken to follow the later of red and blue when the pixel has room for
 * it, as Tk's own writers do; otherwise alpha repeats red (offset 0).
 */
struct PixelLayout {
    std::ptrdiff_t red;  /* from the pixel's first byte */
    std::ptrdiff_t green;
    std::ptrdiff_t blue;
    std::ptrdiff_t alpha;
    std::ptrdiff_t pixelSize;
};

PixelLayout pixelLayout(const Tk_PhotoImageBlock *block) {
    PixelLayout k;
    k.red = block->offset[0];
    k.green = block->offset[1] - block->offset[0];
    k.blue = block->offset[2] - block->offset[0];
    int a = (block->offset[0] > block->offset[2] ? block->offset[0]
                                                 : block->offset[2]) + 1;
    k.alpha = a < block->pixelSize ? a - block->offset[0] : 0;
    k.pixelSize = block->pixelSize;
    return k;
}

/*
 * True when a pixel holds exactly the written channels in their written
 * order, so that a row of the block can be sent as it stands.
 */
bool rowIsWritable(const PixelLayout &k, int nchan) {
    if (k.pixelSize != nchan) return false;
    switch (nchan) {
    case 1: return true;
    case 3: return k.green == 1 && k.blue == 2;
    case 4: return k.green == 1 && k.blue == 2 && k.alpha == 3;
    default: return false;
    }
}

/* Tk's usual layout: four bytes per pixel, red, green, blue, alpha. */
bool isFourByteRgba(const PixelLayout &k) {
    return k.pixelSize == 4 && k.green == 1 && k.blue == 2 && k.alpha == 3;
}

/* Loads and stores of 32-bit words at any address. */
inline std::uint32_t loadWord(const std::uint8_t *p) {
    std::uint32_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

inline void storeWord(std::uint8_t *p, std::uint32_t w) {
    std::memcpy(p, &w, sizeof w);
}

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool kLittleEndianHost = true;
#else
constexpr bool kLittleEndianHost = false;
#endif

/*
 * Tk's usual four-byte pixels, four at a time, on a little-endian host:
 * each pixel is one word with red in its lowest byte.  Returns the pixels
 * done; the caller finishes the rest.
 */
std::size_t packRgbaWords(const std::uint8_t *in, std::uint8_t *out,
        std::size_t n, int nchan) {
    if (!kLittleEndianHost) return 0;
    std::size_t x = 0;
#if defined(QUORIX_SSE2)
    if (nchan == 1) {
        /* sixteen pixels at a time: the low byte of each word */
        const __m128i low = _mm_set1_epi32(0xFF);
        for (; x + 16 <= n; x += 16, in += 64, out += 16) {
            __m128i w[4];
            for (int k = 0; k < 4; ++k) {
                w[k] = _mm_and_si128(_mm_loadu_si128(
                        reinterpret_cast<const __m128i *>(in + 16 * k)), low);
            }
            __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(w[0], w[1]),
                    _mm_packs_epi32(w[2], w[3]));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out), bytes);
        }
    }
#endif
    if (nchan == 1) {
        for (; x + 4 <= n; x += 4, in += 16, out += 4) {
            storeWord(out, (loadWord(in) & 0xFFu)
                    | (loadWord(in + 4) & 0xFFu) << 8
                    | (loadWord(in + 8) & 0xFFu) << 16
                    | loadWord(in + 12) << 24);
        }
    } else {
        /* r0 g0 b0 r1 | g1 b1 r2 g2 | b2 r3 g3 b3 */
        for (; x + 4 <= n; x += 4, in += 16, out += 12) {
            std::uint32_t w0 = loadWord(in), w1 = loadWord(in + 4),
                          w2 = loadWord(in + 8), w3 = loadWord(in + 12);
            storeWord(out, (w0 & 0xFFFFFFu) | w1 << 24);
            storeWord(out + 4, (w1 >> 8 & 0xFFFFu) | w2 << 16);
            storeWord(out + 8, (w2 >> 16 & 0xFFu) | w3 << 8);
        }
    }
    return x;
}

/*
 * Packs one row into out; red points at the red component of the row's
 * first pixel.  nchan is 1, 3 or 4.
 */
void packRow(const std::uint8_t *red, std::uint8_t *out, int width,
        int nchan, const PixelLayout &k) {
    const std::size_t n = static_cast<std::size_t>(width);
    if (isFourByteRgba(k)) {
        if (nchan == 4) {
            std::memcpy(out, red, 4 * n);
            return;
        }
        std::size_t x = packRgbaWords(red, out, n, nchan);
        for (; x < n; ++x) {
            const std::uint8_t *p = red + 4 * x;
            std::uint8_t *o = out + nchan * x;
            o[0] = p[0];
            if (nchan == 3) {
                o[1] = p[1];
                o[2] = p[2];
            }
        }
        return;
    }
    const std::ptrdiff_t step = k.pixelSize;
    const std::uint8_t *p = red;
    switch (nchan) {
    case 1:
        for (std::size_t x = 0; x < n; ++x, p += step) out[x] = p[0];
        break;
    case 3:
        for (std::size_t x = 0; x < n; ++x, p += step, out += 3) {
            out[0] = p[0];
            out[1] = p[k.green];
            out[2] = p[k.blue];
        }
        break;
    default:
        for (std::size_t x = 0; x < n; ++x, p += step, out += 4) {
            out[0] = p[0];
            out[1] = p[k.green];
            out[2] = p[k.blue];
            out[3] = p[k.alpha];
        }
        break;
    }
}

void setWriteError(Tcl_Interp *interp, const char *fileName,
        const DataHandle *handle) {
    if (handle->mode == HANDLE_MODE_CHANNEL) {
        int err = Tcl_GetErrno();
        Tcl_AppendResult(interp, "error writing \"", fileName, "\": ",
                err != 0 ? Tcl_ErrnoMsg(err) : "short write", (char *)nullptr);
        Tcl_SetErrorCode(interp, "QUORIX", "RAW", "WRITE", "IO",
                (char *)nullptr);
    } else {
        Tcl_AppendResult(interp, "error writing \"", fileName,
                "\": the data is too large for a string", (char *)nullptr);
        Tcl_SetErrorCode(interp, "QUORIX", "RAW", "WRITE", "SIZE",
                (char *)nullptr);
    }
}

/* Sends bytes through the handle; false when fewer went out. */
bool sendBytes(DataHandle *handle, const void *bytes, int count) {
    Tcl_SetErrno(0);
    return Quorix_WriteBytes(handle, bytes, count) == count;
}

/*
 * Parses the options and checks the channel count: the writer packs 1, 3
 * or 4 channels.  TCL_ERROR with a message appended.
 */
int parseWriteOptions(Tcl_Interp *interp, Tcl_Obj *format,
        FormatOptions *opts) {
    std::memset(opts, 0, sizeof *opts);
    if (ParseFormatOpts(interp, format, opts) != TCL_OK) return TCL_ERROR;
    if (opts->nchan != 1 && opts->nchan != 3 && opts->nchan != 4) {
        char value[16];
        std::snprintf(value, sizeof value, "%d", static_cast<int>(opts->nchan));
        Tcl_AppendResult(interp, "invalid number of channels \"", value,
                "\": should be 1, 3 or 4", (char *)nullptr);
        Tcl_SetErrorCode(interp, "QUORIX", "RAW", "OPTION", "-nchan",
                (char *)nullptr);
        return TCL_ERROR;
    }
    return TCL_OK;
}

/*
 * Writes the header and the rows of the block with options already parsed
 * and checked; fills image->header.  TCL_ERROR with a message appended when
 * the block is too large or a write falls short.  The row buffer is
 * released before it returns.
 */
int writeBlock(Tcl_Interp *interp, const char *fileName,
        const FormatOptions &opts, DataHandle *handle,
        const Tk_PhotoImageBlock *block, RawImage *image) {
    RawHeader &h = image->header;
    std::memcpy(h.magic, "RAW", 4);
    h.numChannels = opts.nchan;
    h.width = block->width;
    h.height = block->height;
    h.scanOrder = opts.scanOrder;
    h.byteOrder = hostByteOrder();
    h.pixelType = PIXEL_BYTE;

    /* Sizes first, so that nothing is written for a block we cannot take. */
    std::size_t rowBytes = 0;
    if (!checkedProduct({block->width, opts.nchan}, rowBytes)
            || block->height < 0 || rowBytes > static_cast<std::size_t>(INT_MAX)) {
        Tcl_AppendResult(interp, "cannot write \"", fileName,
                "\": the image is too large", (char *)nullptr);
        Tcl_SetErrorCode(interp, "QUORIX", "RAW", "WRITE", "SIZE",
                (char *)nullptr);
        return TCL_ERROR;
    }
    const PixelLayout layout = pixelLayout(block);
    const bool topDown = h.scanOrder == SCAN_TOP_DOWN;
    /* rows that lie back to back in the block as they are written */
    const bool direct = rowIsWritable(layout, opts.nchan) && topDown
            && (block->height <= 1
                    || static_cast<std::size_t>(block->pitch) == rowBytes);
    /* rowBytes is within INT_MAX, and so is a band: one row or 1 MiB */
    const std::size_t band = bandRows(rowBytes,
            static_cast<std::size_t>(block->height), kWriteBandBytes);
    if (!direct) {
        image->byteData = attemptAlloc<std::uint8_t>(band * rowBytes);
        if (!image->byteData) {
            Tcl_AppendResult(interp, "not enough memory to write \"",
                    fileName, "\"", (char *)nullptr);
            Tcl_SetErrorCode(interp, "QUORIX", "RAW", "WRITE", "MEMORY",
                    (char *)nullptr);
            return TCL_ERROR;
        }
    }

    const std::string header = rawHeaderText(h);
    bool ok = sendBytes(handle, header.data(), static_cast<int>(header.size()));

    /* the rows in the order of the ScanOrder line, a band per write */
    for (int i = 0; ok && i < block->height;) {
        int rows = static_cast<int>(band < static_cast<std::size_t>(block->height - i)
                ? band : static_cast<std::size_t>(block->height - i));
        const std::uint8_t *band;
        if (direct) {
            band = block->pixelPtr + layout.red
                    + static_cast<std::ptrdiff_t>(i) * block->pitch;
        } else {
            for (int r = 0; r < rows; ++r) {
                int y = topDown ? i + r : block->height - 1 - (i + r);
                const std::uint8_t *red = block->pixelPtr + layout.red
                        + static_cast<std::ptrdiff_t>(y) * block->pitch;
                packRow(red, image->byteData.get() + r * rowBytes,
                        block->width, opts.nchan, layout);
            }
            band = image->byteData.get();
        }
        ok = sendBytes(handle, band, static_cast<int>(rows * rowBytes));
        i += rows;
    }
    rawClose(image);
    if (!ok) {
        setWriteError(interp, fileName, handle);
        return TCL_ERROR;
    }
    return TCL_OK;
}

/* Room for the seven header lines: keys, values and line feeds. */
constexpr std::size_t kMaxHeaderBytes = 160;

/*
 * Checks that the base64 text of the write fits in a Tcl string and, when
 * the string is ours (reserve), gives it that room at once, so that it is
 * not grown and copied step by step.  False, with a message appended, when
 * the text would not fit: then nothing is written.
 */
bool prepareText(Tcl_Interp *interp, Tcl_DString *ds, bool reserve,
        const FormatOptions &opts, const Tk_PhotoImageBlock *block) {
    std::size_t bytes = 0;
    bool fits = checkedProduct({block->width, block->height, opts.nchan}, bytes)
            && bytes <= static_cast<std::size_t>(TCL_SIZE_MAX);
    std::size_t text = fits ? (bytes + kMaxHeaderBytes + 2) / 3 * 4 : 0;
    if (!fits || text > static_cast<std::size_t>(TCL_SIZE_MAX - 1)) {
        Tcl_AppendResult(interp, "cannot write \"", kInlineDataName,
                "\": the data is too large for a string", (char *)nullptr);
        Tcl_SetErrorCode(interp, "QUORIX", "RAW", "WRITE", "SIZE",
                (char *)nullptr);
        return false;
    }
    if (reserve) {
        Tcl_DStringSetLength(ds, static_cast<Tcl_Size>(text));
        Tcl_DStringSetLength(ds, 0);
    }
    return true;
}

/*
 * The body of a write with its options parsed and checked: header, rows
 * and, when asked for and everything was written, the report.
 */
int writeAndReport(Tcl_Interp *interp, const char *fileName,
        const FormatOptions &opts, DataHandle *handle,
        const Tk_PhotoImageBlock *block) {
    RawImage image{};
    if (writeBlock(interp, fileName, opts, handle, block, &image) != TCL_OK) {
        return TCL_ERROR;
    }
    if (opts.verbose) {
        printImgInfo(&image.header, &opts, fileName, "Saving image:");
    }
    return TCL_OK;
}

} // namespace

/*
 * CommonWrite --
 *
 *	Writes the block as RAW data through the handle: parses the options,
 *	writes the header and the rows, and prints the report when -verbose is
 *	set and everything was written.  fileName is used in messages and in
 *	the report only.  TCL_ERROR with a message appended to the result.
 */
int CommonWrite(Tcl_Interp *interp, const char *fileName, Tcl_Obj *format,
        DataHandle *handle, Tk_PhotoImageBlock *blockPtr) {
    FormatOptions opts;
    if (parseWriteOptions(interp, format, &opts) != TCL_OK) return TCL_ERROR;
    return writeAndReport(interp, fileName, opts, handle, blockPtr);
}

/*
 * ChnWrite --
 *
 *	Writes the block to a RAW file.  The options are checked before the
 *	file is opened, so a write refused for its options leaves an existing
 *	file untouched.  The channel is closed in every case; a failed close
 *	fails the write.  The report is printed once the file is closed.
 */
extern "C" int ChnWrite(Tcl_Interp *interp, const char *fileName,
        Tcl_Obj *format, Tk_PhotoImageBlock *blockPtr) {
    FormatOptions opts;
    if (parseWriteOptions(interp, format, &opts) != TCL_OK) return TCL_ERROR;

    Tcl_Channel chan = Quorix_OpenOutputChannel(interp, fileName, 0644);
    if (chan == nullptr) return TCL_ERROR;
    DataHandle handle{};
    initChannelHandle(&handle, chan);

    RawImage image{};
    int result = writeBlock(interp, fileName, opts, &handle, blockPtr, &image);
    if (Tcl_Close(interp, chan) != TCL_OK) return TCL_ERROR;
    if (result == TCL_OK && opts.verbose) {
        printImgInfo(&image.header, &opts, fileName, "Saving image:");
    }
    return result;
}

/*
 * StringWrite --
 *
 *	Writes the block as RAW data in base64 text and leaves the text in the
 *	interpreter's result.  On failure the text written so far is dropped.
 */
extern "C" int StringWrite(Tcl_Interp *interp, Tcl_Obj *format,
        Tk_PhotoImageBlock *blockPtr) {
    /* Tk's (interp, format, block) becomes (interp, string, format, block). */
    Tcl_DString localString;
    void *slots[4] = {interp, format, blockPtr, nullptr};
    Quorix_AdaptStringWriteArgs(&localString, &slots[0], &slots[1], &slots[2],
            &slots[3]);
    interp = static_cast<Tcl_Interp *>(slots[0]);
    auto *dataPtr = static_cast<Tcl_DString *>(slots[1]);
    format = static_cast<Tcl_Obj *>(slots[2]);
    blockPtr = static_cast<Tk_PhotoImageBlock *>(slots[3]);
    const bool ownString = dataPtr == &localString;

    /* CommonWrite's steps, with the options parsed once, before the text. */
    FormatOptions opts;
    int result = parseWriteOptions(interp, format, &opts);
    DataHandle handle{};
    Quorix_InitStringWriter(dataPtr, &handle);
    if (result == TCL_OK
            && !prepareText(interp, dataPtr, ownString, opts, blockPtr)) {
        result = TCL_ERROR;
    }
    if (result == TCL_OK) {
        result = writeAndReport(interp, kInlineDataName, opts, &handle,
                blockPtr);
    }
    Quorix_PutByte(HANDLE_END_OF_DATA, &handle);
    if (result != TCL_OK) {
        if (ownString) Tcl_DStringFree(dataPtr);
        return TCL_ERROR;
    }
    if (ownString) Tcl_DStringResult(interp, dataPtr);
    return TCL_OK;
}
