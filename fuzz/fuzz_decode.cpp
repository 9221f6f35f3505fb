/*
 * fuzz_decode.cpp --
 *
 *	String data through the base library's handles: the object reader on
 *	arbitrary bytes (as a byte array and as a string), read in chunks of
 *	sizes chosen from the input, and the string writer round trip.
 *
 *	Input: one byte that seeds the chunk sizes, then the data.
 *
 *	Checked beyond the sanitizers:
 *	- every read returns a count between 0 and the count asked for; once a
 *	  read comes short, later reads return 0;
 *	- the bytes delivered do not depend on the chunk sizes;
 *	- base64 text of any bytes reads back as those bytes (unless the text
 *	  itself begins with 'M', which marks data taken as it stands);
 *	- the string writer, fed the bytes in chunks and single bytes, produces
 *	  exactly the text of Tcl's own base64 encoder.
 */

#include "base_api.h"
#include "harness.h"

namespace {

/* A small generator for chunk sizes: 1 to 64, now and then 0 or large. */
struct Chunks {
    std::uint32_t state;
    int next() {
        state = state * 1103515245u + 12345u;
        std::uint32_t v = (state >> 16) & 0xFF;
        if (v < 8) return 0;
        if (v > 248) return 4096;
        return static_cast<int>(v % 64) + 1;
    }
};

/* Reads the whole handle; checks the counts. */
std::string readAll(Tcl_Obj *obj, Chunks chunks, const std::string &where) {
    DataHandle handle;
    (void)Quorix_InitObjReader(obj, 'M', &handle);
    std::string out;
    char buf[4096];
    bool ended = false;
    for (int calls = 0; calls < 100000; ++calls) {
        int want = chunks.next();
        int got = Quorix_ReadBytes(&handle, buf, want);
        if (got < 0 || got > want) {
            fuzz::fail("read count out of range", std::to_string(got) + " for "
                    + std::to_string(want) + "\n" + where);
        }
        if (ended && got != 0) {
            fuzz::fail("bytes delivered after a short read", where);
        }
        out.append(buf, static_cast<std::size_t>(got));
        if (want > 0 && got < want) {
            if (ended) break;
            ended = true; /* read once more: it must give nothing */
        }
    }
    return out;
}

/* Writes the bytes through a string writer; returns the text. */
std::string writeAll(const std::string &data, Chunks chunks) {
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    DataHandle handle;
    (void)Quorix_InitStringWriter(&ds, &handle);
    std::size_t at = 0;
    while (at < data.size()) {
        int n = chunks.next();
        if (n == 0) {
            Quorix_PutByte(static_cast<unsigned char>(data[at]), &handle);
            ++at;
            continue;
        }
        n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(n),
                data.size() - at));
        if (Quorix_WriteBytes(&handle, data.data() + at, n) != n) {
            fuzz::fail("string writer took fewer bytes than given");
        }
        at += static_cast<std::size_t>(n);
    }
    Quorix_PutByte(HANDLE_END_OF_DATA, &handle);
    std::string text(Tcl_DStringValue(&ds), static_cast<std::size_t>(Tcl_DStringLength(&ds)));
    Tcl_DStringFree(&ds);
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size) {
    fuzz::Input in(bytes, size);
    Chunks chunks{in.byte() * 2654435761u + 1};
    std::string data = in.rest();
    std::string where = "data {" + fuzz::show(data) + "}";

    Tcl_Obj *array = Tcl_NewByteArrayObj(
            reinterpret_cast<const unsigned char *>(data.data()),
            static_cast<int>(data.size()));
    Tcl_Obj *text = Tcl_NewStringObj(data.data(), static_cast<int>(data.size()));
    Tcl_IncrRefCount(array);
    Tcl_IncrRefCount(text);
    for (Tcl_Obj *obj : {array, text}) {
        std::string once = readAll(obj, Chunks{7}, where);
        std::string chunked = readAll(obj, chunks, where);
        if (once != chunked) {
            fuzz::fail("delivered bytes depend on the chunk sizes",
                    "{" + fuzz::show(once) + "} vs {" + fuzz::show(chunked) + "}\n" + where);
        }
    }
    Tcl_DecrRefCount(array);
    Tcl_DecrRefCount(text);

    std::string expected = fuzz::base64Text(data, false);
    std::string written = writeAll(data, chunks);
    if (written != expected) {
        fuzz::fail("string writer text differs from Tcl's base64",
                "{" + written + "} vs {" + expected + "}\n" + where);
    }
    for (bool lineBreaks : {false, true}) {
        std::string encoded = lineBreaks ? fuzz::base64Text(data, true) : expected;
        if (!encoded.empty() && encoded[0] == 'M') continue;
        Tcl_Obj *obj = Tcl_NewStringObj(encoded.data(), static_cast<int>(encoded.size()));
        Tcl_IncrRefCount(obj);
        std::string back = readAll(obj, chunks, where);
        Tcl_DecrRefCount(obj);
        if (back != data) {
            fuzz::fail("base64 text does not read back as its bytes",
                    "got {" + fuzz::show(back) + "}\n" + where);
        }
    }
    return 0;
}
