/*
 * source.cpp --
 *
 *	Opening files and data, reading the header, settling the layout.
 */

#include "source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <limits>

#include "base_api.h"
#include "convert.h"
#include "header.h"
#include "records.h"

namespace {

std::string quoted(const std::string &name) {
    return "\"" + name + "\"";
}

int layoutError(Tcl_Interp *interp, const std::string &name,
        const std::string &what, const char *option) {
    return toolError(interp, "cannot read " + quoted(name) + ": " + what,
            "LAYOUT", option);
}


// The limit is tested before adding, because an unsigned sum wraps silently. On false *out is left
// as it was.
bool checkedAdd(std::uint64_t a, std::uint64_t b, std::uint64_t *out) {
    if (a > std::numeric_limits<std::uint64_t>::max() - b) return false;
    *out = a + b;
    return true;
}

bool checkedMul(std::uint64_t a, std::uint64_t b, std::uint64_t *out) {
    // A zero factor cannot overflow, and must not reach the division.
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return false;
    *out = a * b;
    return true;
}

} // namespace

// Counts the complete rows of image i among the bytes found after the header, at most height. With
// rows of 100 bytes and an image that starts at 1000, 1250 bytes found give 2 rows; the 50 bytes
// of a third do not count.
std::uint64_t DataLayout::rowsPresent(std::uint64_t i) const {
    if (rowBytes == 0 || i >= images) return 0;
    std::uint64_t start = imageStart(i);
    if (foundBytes <= start) return 0;
    std::uint64_t rows = (foundBytes - start) / rowBytes;
    return rows < static_cast<std::uint64_t>(height) ? rows
                                                     : static_cast<std::uint64_t>(height);
}

// Derives the sizes from the dimensions, channels, type, byte order, offset, gap and number of
// images, all of which must be set before the call.
int settleLayout(Tcl_Interp *interp, const std::string &name,
        DataLayout *l) {
    /* The header reader and CheckHeaderlessOpts settle these. */
    if (l->nchan < 1 || l->nchan > kMaxChannels || l->width <= 0 || l->height <= 0) {
        return layoutError(interp, name, "the image has no samples", nullptr);
    }
    l->sampleSize = sampleBytes(l->type);
    // Samples of one byte have no byte order, so they are never swapped.
    l->needSwap = l->sampleSize > 1 && l->byteOrder != hostByteOrder();
    std::uint64_t imageBytes, stack, gaps, total;
    // Each product or sum is checked before the next uses it. The total is the offset, the images
    // and the gaps between them, one fewer than the images: 2 images of 600 bytes with gap 10 and
    // offset 4 make 1214. It must also fit a signed 64-bit integer, since open casts it to
    // Tcl_WideInt.
    if (!checkedProduct({l->width, l->nchan}, l->rowSamples)
            || !checkedProduct({l->width, l->nchan,
                    static_cast<long long>(l->sampleSize)}, l->rowBytes)
            || !checkedMul(l->rowBytes, static_cast<std::uint64_t>(l->height), &imageBytes)
            || !checkedMul(imageBytes, l->images, &stack)
            || !checkedMul(l->gap, l->images - 1, &gaps)
            || !checkedAdd(stack, gaps, &total)
            || !checkedAdd(total, l->offset, &total)
            || total > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return toolError(interp, "cannot read " + quoted(name)
                + ": the image is too large", "SIZE");
    }
    l->imageBytes = imageBytes;
    l->expectedBytes = total;
    return TCL_OK;
}

// The source owns its channel, so open can return on an error after opening it and leave the
// closing to this destructor.
Source::~Source() {
    if (chan_ != nullptr) Tcl_Close(nullptr, chan_);
}

// Fills the layout from the header or the options and settles its sizes. The handle is left just
// after the header, and open measures the header's length from that.
int Source::readHeader(Tcl_Interp *interp, const ToolOptions &opts,
        DataLayout *l, DataHandle *handle) {
    RawHeader h = defaultRawHeader();
    int width = 0, height = 0;
    Tcl_ResetResult(interp);
    if (!MatchWithOptions(interp, handle, opts.format, &width, &height, &h)) {
        return oneLineError(interp, "cannot read " + quoted(name_) + ": ");
    }
    Tcl_ResetResult(interp);
    if (!opts.format.useHeader && CheckHeaderlessOpts(interp, opts.format) != TCL_OK) {
        return oneLineError(interp, "cannot read " + quoted(name_) + ": ");
    }
    l->width = h.width;
    l->height = h.height;
    l->nchan = h.numChannels;
    l->byteOrder = h.byteOrder;
    l->scanOrder = h.scanOrder;
    // Without a header the sample type can only come from the options.
    l->type = opts.format.useHeader ? sampleTypeOfPixelType(h.pixelType) : opts.type;
    l->header = opts.format.useHeader != 0;
    l->offset = opts.offset;
    l->gap = opts.gap;
    l->images = opts.images;
    return settleLayout(interp, name_, l);
}

// Both branches settle the layout first, then record where the samples begin (headerBytes_) and
// how many bytes there are from that point (foundBytes). foundBytes may differ from expectedBytes
// without an error here; rowsPresent tells how much of an image is there.
int Source::open(Tcl_Interp *interp, Tcl_Obj *src, bool isData,
        const ToolOptions &opts, DataLayout *layout) {
    DataHandle handle{};
    if (isData) {
        name_ = "data";
        if (opts.format.useHeader) {
            (void)Quorix_InitObjReader(src, 'M', &handle);
        } else {
            /*
             * Headerless data is bytes or base64 text by what it holds and
             * by whether it is exactly as long as the layout says, as for
             * the photo format: the layout is settled first.
             */
            DataHandle none{};
            // An empty handle will do, as this pass is only there to obtain expectedBytes from the
            // options.
            none.mode = HANDLE_MODE_BYTES;
            if (readHeader(interp, opts, layout, &none) != TCL_OK) return TCL_ERROR;
            (void)Quorix_InitHeaderlessReader(src,
                    static_cast<Tcl_WideInt>(layout->expectedBytes), &handle);
        }
        /* Decoded whole, in chunks that grow with the data. */
        std::size_t chunk = 1 << 16;
        // Chunks double from 64 KiB up to 64 MiB. A read shorter than its chunk marks the end, and
        // data_ is cut back to what was read, so its size is exact.
        for (;;) {
            std::size_t old = data_.size();
            data_.resize(old + chunk);
            std::size_t got = readFully(&handle, data_.data() + old, chunk);
            data_.resize(old + got);
            if (got < chunk) break;
            if (chunk < (1u << 26)) chunk *= 2;
        }
        DataHandle bytes{};
        bytes.data = data_.data();
        bytes.length = static_cast<intptr_t>(data_.size());
        bytes.mode = HANDLE_MODE_BYTES;
        if (readHeader(interp, opts, layout, &bytes) != TCL_OK) return TCL_ERROR;
        // readHeader leaves in bytes.length what follows the header: of 1000 decoded bytes with
        // 760 left, the header took 240.
        headerBytes_ = data_.size() - static_cast<std::uint64_t>(bytes.length);
        layout->foundBytes = data_.size() - headerBytes_;
        return TCL_OK;
    }

    name_ = Tcl_GetString(src);
    Tcl_StatBuf *stat = Tcl_AllocStatBuf();
    bool regular = Tcl_FSStat(src, stat) == 0
            && (Tcl_GetModeFromStat(stat) & S_IFMT) == S_IFREG;
    // Tells a missing file from something that exists but is no regular file, such as a folder;
    // the two get different error codes.
    bool exists = regular || Tcl_FSAccess(src, F_OK) == 0;
    Tcl_Free(reinterpret_cast<char *>(stat));
    if (!exists) {
        return toolError(interp, "cannot read " + quoted(name_)
                + ": no such file", "OPEN", "ENOENT");
    }
    if (!regular) {
        return toolError(interp, "cannot read " + quoted(name_)
                + ": not a regular file", "OPEN", "NOTFILE");
    }
    chan_ = Tcl_FSOpenFileChannel(nullptr, src, "r", 0);
    if (chan_ == nullptr) {
        return toolError(interp, "cannot read " + quoted(name_) + ": "
                + Tcl_ErrnoMsg(Tcl_GetErrno()), "OPEN", Tcl_ErrnoId());
    }
    // Any translation of line ends or encoding would alter the samples and upset the byte
    // positions.
    if (Tcl_SetChannelOption(nullptr, chan_, "-translation", "binary") != TCL_OK) {
        return toolError(interp, "cannot read " + quoted(name_)
                + ": cannot set up the channel", "OPEN");
    }
    handle.data = chan_;
    handle.mode = HANDLE_MODE_CHANNEL;
    if (readHeader(interp, opts, layout, &handle) != TCL_OK) return TCL_ERROR;
    /*
     * The header is read through the channel's small first buffer; the
     * samples stream through large ones, made only when they are read
     * (a caller that wants the layout alone, as describe and the watcher,
     * never pays for them).
     */
    if (Tcl_SetChannelOption(nullptr, chan_, "-buffersize", "1048576") != TCL_OK) {
        return toolError(interp, "cannot read " + quoted(name_)
                + ": cannot set up the channel", "OPEN");
    }
    // The position must be taken before the seek to the end: it is the length of the header, and
    // the distance from there to the end is the size of the samples.
    Tcl_WideInt here = Tcl_Tell(chan_);
    Tcl_WideInt end = Tcl_Seek(chan_, 0, SEEK_END);
    if (here < 0 || end < here) {
        return toolError(interp, "cannot read " + quoted(name_)
                + ": cannot find the size of the file", "OPEN");
    }
    headerBytes_ = static_cast<std::uint64_t>(here);
    layout->foundBytes = static_cast<std::uint64_t>(end - here);
    // Undoes the seek to the end, so that reading starts at the first byte after the header.
    return seek(0) ? TCL_OK
                   : toolError(interp, "cannot read " + quoted(name_)
                           + ": cannot seek in the file", "OPEN");
}

// Positions count from the first byte after the header, for data and files alike. For data one
// past the end is accepted, and read then returns 0.
bool Source::seek(std::uint64_t pos) {
    if (chan_ == nullptr) {
        pos_ = pos;
        return true;
    }
    std::uint64_t at = headerBytes_ + pos;
    // Checked before the cast, which could otherwise turn a huge position negative.
    if (at > static_cast<std::uint64_t>(std::numeric_limits<Tcl_WideInt>::max())) {
        return false;
    }
    return Tcl_Seek(chan_, static_cast<Tcl_WideInt>(at), SEEK_SET) >= 0;
}

std::size_t Source::read(void *buffer, std::size_t n) {
    if (chan_ == nullptr) {
        std::uint64_t avail = data_.size() - headerBytes_;
        if (pos_ >= avail) return 0;
        // Compared in 64 bits and narrowed only when the smaller value is known to fit size_t.
        std::size_t take = avail - pos_ < n ? static_cast<std::size_t>(avail - pos_) : n;
        std::memcpy(buffer, data_.data() + headerBytes_ + pos_, take);
        pos_ += take;
        return take;
    }
    DataHandle handle{};
    handle.data = chan_;
    handle.mode = HANDLE_MODE_CHANNEL;
    return readFully(&handle, buffer, n);
}

// Only the width, height and channel count come from the layout. The header declares the host's
// byte order and rows from the top down whatever the source had, so the samples written after it
// must already be in that form.
std::string rawHeaderFor(const DataLayout &l, std::int32_t pixelType) {
    RawHeader h = defaultRawHeader();
    h.width = l.width;
    h.height = l.height;
    h.numChannels = l.nchan;
    h.byteOrder = hostByteOrder();
    h.scanOrder = SCAN_TOP_DOWN;
    h.pixelType = pixelType;
    return rawHeaderText(h);
}

int openFileArguments(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[],
        Source *source, DataLayout *layout) {
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "FILE ?OPTIONS?");
        Tcl_SetErrorCode(interp, "QUORIX", "TOOLS", "USAGE", (char *)nullptr);
        return TCL_ERROR;
    }
    ToolOptions opts;
    // Exactly one argument after FILE is taken as a list of options; otherwise they are separate
    // words, and FILE alone passes none.
    int rc = objc == 3 ? parseToolOptionList(interp, objv[2], &opts)
                       : parseToolOptions(interp, objc - 2, objv + 2, &opts);
    if (rc != TCL_OK) return TCL_ERROR;
    return source->open(interp, objv[1], false, opts, layout);
}
