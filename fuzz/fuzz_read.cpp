/*
 * fuzz_read.cpp --
 *
 *	Whole reads of arbitrary bytes, as Tk makes them: the match callback,
 *	then the read callback with a region, into a fresh photo.  The same
 *	data goes through a file channel, a byte array and base64 text, and
 *	now and then as a plain string.
 *
 *	Input: a flags byte, the option list (see formatFromInput), six region
 *	bytes (srcX, srcY, width, height, destX, destY; a width or height of
 *	255 asks for the size the match reported, at most 256), then the data.
 *
 *	Checked beyond the sanitizers:
 *	- a failed read leaves a message;
 *	- string data is read exactly like a file: channel, byte array and
 *	  base64 text give the same match, result, message and photo, where
 *	  the object reader takes the bytes for what they are (see below);
 *	- rows that the data does not hold in full show as black, never as
 *	  leftover memory, and the photo covers the region read.
 */

#include <algorithm>

#include "base_api.h"
#include "callbacks.h"
#include "harness.h"
#include "header.h"
#include "options.h"

namespace {

struct Region {
    int srcX, srcY, width, height, destX, destY;
};

struct Outcome {
    int match = -1;
    int rc = -1;
    std::string message;
    fuzz::Snapshot photo;
};

std::string describe(const Outcome &o) {
    return "match " + std::to_string(o.match) + " rc " + std::to_string(o.rc)
            + " photo " + std::to_string(o.photo.width) + "x"
            + std::to_string(o.photo.height) + " message {" + o.message + "}";
}

int regionSize(std::uint8_t b, int matched) {
    if (b != 255) return b;
    return std::min(matched, 256);
}

/* Match, then read, through a channel over the bytes. */
Outcome viaChannel(const std::string &data, Tcl_Obj *format, const Region &r) {
    Outcome o;
    Tcl_Interp *interp = fuzz::interp();
    Tk_PhotoImageFormat *record = rawFormatRecord();
    Tk_PhotoHandle photo = fuzz::freshPhoto();
    Tcl_Channel chan = fuzz::openScratch(data);
    int w = 0, h = 0;
    o.match = record->fileMatchProc(chan, fuzz::scratchPath(), format, &w, &h,
            interp);
    fuzz::reset();
    if (o.match == 1) {
        Tcl_Seek(chan, 0, SEEK_SET);
        o.rc = record->fileReadProc(interp, chan, fuzz::scratchPath(), format,
                photo, r.destX, r.destY, regionSize(static_cast<std::uint8_t>(r.width), w),
                regionSize(static_cast<std::uint8_t>(r.height), h), r.srcX, r.srcY);
        /* Messages name the file; string data is "InlineData". */
        o.message = fuzz::result();
        std::string path = fuzz::scratchPath();
        for (std::size_t at; (at = o.message.find(path)) != std::string::npos;) {
            o.message.replace(at, path.size(), "InlineData");
        }
        fuzz::reset();
    }
    Tcl_Close(nullptr, chan);
    o.photo = fuzz::snapshot(photo);
    return o;
}

/* Match, then read, through a data object. */
Outcome viaObject(Tcl_Obj *data, Tcl_Obj *format, const Region &r) {
    Outcome o;
    Tcl_Interp *interp = fuzz::interp();
    Tk_PhotoImageFormat *record = rawFormatRecord();
    Tk_PhotoHandle photo = fuzz::freshPhoto();
    int w = 0, h = 0;
    o.match = record->stringMatchProc(data, format, &w, &h, interp);
    fuzz::reset();
    if (o.match == 1) {
        o.rc = record->stringReadProc(interp, data, format, photo, r.destX,
                r.destY, regionSize(static_cast<std::uint8_t>(r.width), w),
                regionSize(static_cast<std::uint8_t>(r.height), h), r.srcX, r.srcY);
        o.message = fuzz::result();
        fuzz::reset();
    }
    o.photo = fuzz::snapshot(photo);
    return o;
}

/*
 * The rows of the region that the data does not hold in full must be
 * black in the photo.  The header (or the options) and the offset of the
 * first sample come from the header reader on a channel.
 */
void checkMissingRows(const std::string &data, Tcl_Obj *format,
        const Region &r, const Outcome &o, const std::string &where) {
    if (o.rc != TCL_OK) return;
    Tcl_Interp *interp = fuzz::interp();
    FormatOptions opts;
    if (ParseFormatOpts(interp, format, &opts) != TCL_OK) {
        fuzz::reset();
        return;
    }
    Tcl_Channel chan = fuzz::openScratch(data);
    DataHandle handle;
    initChannelHandle(&handle, chan);
    RawHeader header = defaultRawHeader();
    int rawW = 0, rawH = 0;
    int matched = CommonMatch(interp, &handle, format, &rawW, &rawH, &header);
    Tcl_WideInt offset = Tcl_Tell(chan);
    Tcl_Close(nullptr, chan);
    fuzz::reset();
    int nchan = header.numChannels;
    if (matched != 1 || nchan < 1 || nchan > 4 || rawW <= 0 || rawH <= 0) return;
    std::size_t rowBytes = 0;
    if (!checkedProduct({rawW, nchan,
            static_cast<long long>(sampleSize(header.pixelType))}, rowBytes)
            || rowBytes == 0) {
        return;
    }
    std::size_t avail = data.size() - static_cast<std::size_t>(offset < 0 ? 0 : offset);
    long long complete = static_cast<long long>(avail / rowBytes);
    int width = regionSize(static_cast<std::uint8_t>(r.width), rawW);
    int height = regionSize(static_cast<std::uint8_t>(r.height), rawH);
    long long outW = r.srcX + width > rawW ? rawW - r.srcX : width;
    long long outH = r.srcY + height > rawH ? rawH - r.srcY : height;
    if (outW <= 0 || outH <= 0 || r.srcX >= rawW || r.srcY >= rawH) return;
    if (o.photo.width < r.destX + outW || o.photo.height < r.destY + outH) {
        fuzz::fail("photo smaller than the region read", describe(o) + "\n" + where);
    }
    for (long long y = r.srcY; y < r.srcY + outH; ++y) {
        long long stored = header.scanOrder == SCAN_TOP_DOWN ? y : rawH - 1 - y;
        if (stored < complete) continue;
        long long py = r.destY + (y - r.srcY);
        for (long long x = 0; x < outW; ++x) {
            std::size_t at = static_cast<std::size_t>(
                    (py * o.photo.width + r.destX + x) * 4);
            if (o.photo.rgba[at] || o.photo.rgba[at + 1] || o.photo.rgba[at + 2]) {
                fuzz::fail("a row missing from the data is not black",
                        "image row " + std::to_string(y) + " (stored row "
                        + std::to_string(stored) + ", " + std::to_string(complete)
                        + " complete)\n" + where);
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size) {
    fuzz::Input in(bytes, size);
    std::uint8_t flags = in.byte();
    std::string formatText;
    Tcl_Obj *format = fuzz::formatFromInput(in, &formatText);
    Tcl_IncrRefCount(format);
    Region r;
    r.srcX = in.byte();
    r.srcY = in.byte();
    r.width = in.byte();
    r.height = in.byte();
    r.destX = in.byte() % 8;
    r.destY = in.byte() % 8;
    std::string data = in.rest();
    std::string where = "format {" + formatText + "} region "
            + std::to_string(r.srcX) + "," + std::to_string(r.srcY) + " "
            + std::to_string(r.width) + "x" + std::to_string(r.height) + " to "
            + std::to_string(r.destX) + "," + std::to_string(r.destY)
            + " data {" + fuzz::show(data) + "}";

    /*
     * How the object reader takes an object: by a header's 'M' where a
     * header is expected, by its content and size where there is none.  An
     * option list that fails fails every read alike.
     */
    FormatOptions opts;
    bool parsed = ParseFormatOpts(fuzz::interp(), format, &opts) == TCL_OK;
    Tcl_WideInt expected = headerlessBytes(fuzz::interp(), format);
    fuzz::reset();
    auto takenAs = [&](Tcl_Obj *obj) {
        DataHandle probe;
        if (expected == kWithHeader) {
            (void)Quorix_InitObjReader(obj, 'M', &probe);
        } else {
            (void)Quorix_InitHeaderlessReader(obj, expected, &probe);
        }
        return probe.mode;
    };

    Outcome chan = viaChannel(data, format, r);
    if (chan.match == 1 && chan.rc == TCL_ERROR && chan.message.empty()) {
        fuzz::fail("read failed without a message", where);
    }
    checkMissingRows(data, format, r, chan, where);

    /* A byte array taken as it stands. */
    Tcl_Obj *array = Tcl_NewByteArrayObj(
            reinterpret_cast<const unsigned char *>(data.data()),
            static_cast<int>(data.size()));
    Tcl_IncrRefCount(array);
    if (!parsed || takenAs(array) == HANDLE_MODE_BYTES) {
        Outcome o = viaObject(array, format, r);
        if (!(o.match == chan.match && o.rc == chan.rc && o.message == chan.message
                && o.photo == chan.photo)) {
            fuzz::fail("byte array read differs from the file read",
                    "file:  " + describe(chan) + "\narray: " + describe(o) + "\n" + where);
        }
    }
    Tcl_DecrRefCount(array);

    /* Base64 text that is decoded. */
    std::string text = fuzz::base64Text(data, (flags & 2) != 0);
    Tcl_Obj *textObj = Tcl_NewStringObj(text.data(), static_cast<int>(text.size()));
    Tcl_IncrRefCount(textObj);
    if (!parsed || takenAs(textObj) == HANDLE_MODE_BASE64_READER) {
        Outcome o = viaObject(textObj, format, r);
        if (!(o.match == chan.match && o.rc == chan.rc && o.message == chan.message
                && o.photo == chan.photo)) {
            fuzz::fail("base64 text read differs from the file read",
                    "file:   " + describe(chan) + "\nbase64: " + describe(o) + "\n" + where);
        }
    }
    Tcl_DecrRefCount(textObj);

    /* A value means the same whether or not it has a string form. */
    Tcl_Obj *plain = Tcl_NewByteArrayObj(
            reinterpret_cast<const unsigned char *>(data.data()),
            static_cast<int>(data.size()));
    Tcl_Obj *looked = Tcl_DuplicateObj(plain);
    Tcl_IncrRefCount(plain);
    Tcl_IncrRefCount(looked);
    (void)Tcl_GetString(looked);
    Outcome a = viaObject(plain, format, r), b = viaObject(looked, format, r);
    if (!(a.match == b.match && a.rc == b.rc && a.message == b.message
            && a.photo == b.photo)) {
        fuzz::fail("a byte array with a string form reads differently",
                "without: " + describe(a) + "\nwith:    " + describe(b) + "\n" + where);
    }
    Tcl_DecrRefCount(plain);
    Tcl_DecrRefCount(looked);

    /* The raw bytes as a string: only the sanitizers judge this one. */
    if (flags & 1) {
        Tcl_Obj *obj = Tcl_NewStringObj(data.data(), static_cast<int>(data.size()));
        Tcl_IncrRefCount(obj);
        Outcome o = viaObject(obj, format, r);
        Tcl_DecrRefCount(obj);
        if (o.match == 1 && o.rc == TCL_ERROR && o.message.empty()) {
            fuzz::fail("read of string data failed without a message", where);
        }
    }
    Tcl_DecrRefCount(format);
    return 0;
}
