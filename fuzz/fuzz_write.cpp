/*
 * fuzz_write.cpp --
 *
 *	Writes of a small photo block with an option list chosen from the
 *	input, through both write callbacks (a file and string data).
 *
 *	Input: width and height bytes (0 to 16), a flags byte (bit 0: three
 *	bytes per pixel instead of four; bits 1-2: padding at the end of each
 *	row), the option list (see formatFromInput), then pixel bytes (repeated
 *	when the input runs short).
 *
 *	Checked beyond the sanitizers:
 *	- the file and the string writer agree on the result and the bytes;
 *	- a failed write leaves a message; an option list that does not parse
 *	  fails the write;
 *	- a write that succeeds gives the seven header lines for the block and
 *	  the options, then exactly width x height x channels samples: for 1, 3
 *	  and 4 channels the block's red (green, blue, alpha) components in the
 *	  declared row order;
 *	- data written with 1 or 3 channels reads back as the same pixels.
 */

#include <cstdio>

#include "callbacks.h"
#include "harness.h"
#include "options.h"
#include "records.h"

namespace {

struct Written {
    int rc = -1;
    std::string message;
    std::string bytes;
};

std::string decodeBase64(const std::string &text) {
    Tcl_Interp *interp = fuzz::interp();
    Tcl_Obj *cmd = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(cmd);
    for (const char *w : {"binary", "decode", "base64"}) {
        Tcl_ListObjAppendElement(nullptr, cmd, Tcl_NewStringObj(w, -1));
    }
    Tcl_ListObjAppendElement(nullptr, cmd,
            Tcl_NewStringObj(text.data(), static_cast<int>(text.size())));
    if (Tcl_EvalObjEx(interp, cmd, 0) != TCL_OK) {
        fuzz::fail("string writer result is not base64", text);
    }
    int n = 0;
    unsigned char *b = Tcl_GetByteArrayFromObj(Tcl_GetObjResult(interp), &n);
    std::string out(reinterpret_cast<char *>(b), static_cast<std::size_t>(n));
    Tcl_DecrRefCount(cmd);
    fuzz::reset();
    return out;
}

std::string readFile(const char *path) {
    std::string out;
    FILE *f = std::fopen(path, "rb");
    if (f == nullptr) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

/* The expected output of a successful write with 1, 3 or 4 channels. */
std::string expected(const Tk_PhotoImageBlock &b, int nchan, int scanOrder) {
    char line[1024];
    std::snprintf(line, sizeof line,
            "Magic=RAW\nWidth=%d\nHeight=%d\nNumChan=%d\nByteOrder=%s\n"
            "ScanOrder=%s\nPixelType=byte\n", b.width, b.height, nchan,
            byteOrderName(hostByteOrder()),
            scanOrder == SCAN_TOP_DOWN ? "TopDown" : "BottomUp");
    std::string out = line;
    int a = (b.offset[0] > b.offset[2] ? b.offset[0] : b.offset[2]) + 1;
    int alpha = a < b.pixelSize ? a - b.offset[0] : 0;
    for (int i = 0; i < b.height; ++i) {
        int y = scanOrder == SCAN_TOP_DOWN ? i : b.height - 1 - i;
        const unsigned char *row = b.pixelPtr + b.offset[0] + y * b.pitch;
        for (int x = 0; x < b.width; ++x) {
            const unsigned char *p = row + x * b.pixelSize;
            out += static_cast<char>(p[0]);
            if (nchan >= 3) {
                out += static_cast<char>(p[b.offset[1] - b.offset[0]]);
                out += static_cast<char>(p[b.offset[2] - b.offset[0]]);
            }
            if (nchan == 4) out += static_cast<char>(p[alpha]);
        }
    }
    return out;
}

/* Header length and NumChan of written data; false if it does not parse. */
bool parseWritten(const std::string &bytes, std::size_t *headerLen, long *nchan) {
    std::size_t pos = 0;
    for (int line = 0; line < 7; ++line) {
        std::size_t lf = bytes.find('\n', pos);
        if (lf == std::string::npos) return false;
        if (line == 3) {
            if (bytes.compare(pos, 8, "NumChan=") != 0) return false;
            *nchan = std::strtol(bytes.c_str() + pos + 8, nullptr, 10);
        }
        pos = lf + 1;
    }
    *headerLen = pos;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size) {
    fuzz::Input in(bytes, size);
    int width = in.byte() % 17;
    int height = in.byte() % 17;
    std::uint8_t flags = in.byte();
    std::string formatText;
    Tcl_Obj *format = fuzz::formatFromInput(in, &formatText);
    Tcl_IncrRefCount(format);
    std::string seed = in.rest();

    Tk_PhotoImageBlock block;
    block.pixelSize = (flags & 1) ? 3 : 4;
    block.width = width;
    block.height = height;
    block.pitch = width * block.pixelSize + ((flags >> 1) & 3);
    block.offset[0] = 0;
    block.offset[1] = 1;
    block.offset[2] = 2;
    block.offset[3] = block.pixelSize == 4 ? 3 : 0;
    std::vector<unsigned char> pixels(static_cast<std::size_t>(block.pitch * height) + 1);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = seed.empty() ? static_cast<unsigned char>(i * 37)
                                 : static_cast<unsigned char>(seed[i % seed.size()]);
    }
    block.pixelPtr = pixels.data();
    std::string where = "format {" + formatText + "} block " + std::to_string(width)
            + "x" + std::to_string(height) + " pixelSize "
            + std::to_string(block.pixelSize) + " pitch " + std::to_string(block.pitch);

    Tcl_Interp *interp = fuzz::interp();
    Tk_PhotoImageFormat *record = rawFormatRecord();
    FormatOptions opts;
    bool optionsOk = ParseFormatOpts(interp, format, &opts) == TCL_OK;
    fuzz::reset();

    Written str;
    str.rc = record->stringWriteProc(interp, format, &block);
    str.message = fuzz::result();
    fuzz::reset();
    if (str.rc == TCL_OK) str.bytes = decodeBase64(str.message);

    Written file;
    std::remove(fuzz::scratchPath());
    file.rc = record->fileWriteProc(interp, fuzz::scratchPath(), format, &block);
    file.message = fuzz::result();
    fuzz::reset();
    file.bytes = readFile(fuzz::scratchPath());

    if (str.rc != file.rc) {
        fuzz::fail("file and string writes disagree", "string rc "
                + std::to_string(str.rc) + " {" + str.message + "}, file rc "
                + std::to_string(file.rc) + " {" + file.message + "}\n" + where);
    }
    if (!optionsOk && str.rc == TCL_OK) {
        fuzz::fail("write succeeded with an option list that does not parse", where);
    }
    if (str.rc != TCL_OK) {
        if (str.message.empty() || file.message.empty()) {
            fuzz::fail("write failed without a message", where);
        }
        Tcl_DecrRefCount(format);
        return 0;
    }
    if (str.bytes != file.bytes) {
        fuzz::fail("file and string data differ", "string {" + fuzz::show(str.bytes)
                + "}\nfile   {" + fuzz::show(file.bytes) + "}\n" + where);
    }
    int nchan = opts.nchan;
    if (nchan == 1 || nchan == 3 || nchan == 4) {
        std::string want = expected(block, nchan, opts.scanOrder);
        if (str.bytes != want) {
            fuzz::fail("written data is not the block", "got  {" + fuzz::show(str.bytes)
                    + "}\nwant {" + fuzz::show(want) + "}\n" + where);
        }
    } else {
        std::size_t headerLen = 0;
        long written = 0;
        if (!parseWritten(str.bytes, &headerLen, &written) || written < 0
                || str.bytes.size() - headerLen
                        != static_cast<std::size_t>(width) * height * static_cast<std::size_t>(written)) {
            fuzz::fail("written data does not match its header",
                    "{" + fuzz::show(str.bytes) + "}\n" + where);
        }
    }

    /* One and three channels read back as the block's pixels. */
    if ((nchan == 1 || nchan == 3) && width > 0 && height > 0) {
        Tk_PhotoHandle photo = fuzz::freshPhoto();
        Tcl_Obj *data = Tcl_NewByteArrayObj(
                reinterpret_cast<const unsigned char *>(str.bytes.data()),
                static_cast<int>(str.bytes.size()));
        Tcl_Obj *plain = Tcl_NewStringObj("raw", -1);
        Tcl_IncrRefCount(data);
        Tcl_IncrRefCount(plain);
        int rc = record->stringReadProc(interp, data, plain, photo, 0, 0, width,
                height, 0, 0);
        std::string msg = fuzz::result();
        fuzz::reset();
        Tcl_DecrRefCount(data);
        Tcl_DecrRefCount(plain);
        if (rc != TCL_OK) fuzz::fail("written data does not read back", msg + "\n" + where);
        fuzz::Snapshot s = fuzz::snapshot(photo);
        if (s.width != width || s.height != height) {
            fuzz::fail("read-back photo has the wrong size", where);
        }
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const unsigned char *p = block.pixelPtr + y * block.pitch + x * block.pixelSize;
                const std::uint8_t *q = &s.rgba[static_cast<std::size_t>((y * width + x) * 4)];
                bool same = nchan == 1 ? (q[0] == p[0] && q[1] == p[0] && q[2] == p[0])
                                       : (q[0] == p[0] && q[1] == p[1] && q[2] == p[2]);
                if (!same) {
                    fuzz::fail("read-back pixel differs", "at " + std::to_string(x)
                            + "," + std::to_string(y) + "\n" + where);
                }
            }
        }
    }
    Tcl_DecrRefCount(format);
    return 0;
}
