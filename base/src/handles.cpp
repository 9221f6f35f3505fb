/*
 * handles.cpp --
 *
 *	Byte-stream handles over Tcl channels and over string data, and the
 *	output channel for files.  String data is base64 text, as with Tk's own
 *	PNG and GIF handlers; the object reader also takes raw bytes.
 */

#include <climits>
#include <cstring>

#include "base64.h"
#include "base_internal.h"

namespace quorix::base {
namespace {

/*
 * Large requests on a channel go past its buffer, which is 4 KiB unless
 * configured: what Tcl has buffered is taken first, the rest moves between
 * the driver and the caller's buffer in one piece (Tcl_ReadRaw,
 * Tcl_WriteRaw).  Tcl keeps the channel's position, end of file and errors
 * as its own read or write would.  Only for a file channel with nothing
 * stacked on it, blocking, whose bytes Tcl_Read and Tcl_Write pass on
 * unchanged (binary: no end-of-line translation, no end-of-file
 * character); every other channel goes through Tcl_Read and Tcl_Write.
 */
constexpr int kPastBufferBytes = 64 * 1024;

/* Element `which` (0 input, 1 output) of a channel option's value. */
bool optionValueIs(Tcl_Channel chan, const char *option, int which,
        const char *want) {
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    bool same = false;
    if (Tcl_GetChannelOption(nullptr, chan, option, &ds) == TCL_OK) {
        int count = 0;
        const char **elements = nullptr;
        if (Tcl_SplitList(nullptr, Tcl_DStringValue(&ds), &count, &elements)
                == TCL_OK) {
            /* a channel open one way only has one value */
            int i = count == 2 ? which : 0;
            same = count > 0 && count <= 2 && std::strcmp(elements[i], want) == 0;
            Tcl_Free(reinterpret_cast<char *>(elements));
        }
    }
    Tcl_DStringFree(&ds);
    return same;
}

bool goesPastBuffer(Tcl_Channel chan, int direction) {
    const Tcl_ChannelType *type = Tcl_GetChannelType(chan);
    int which = direction == TCL_READABLE ? 0 : 1;
    return type != nullptr && type->typeName != nullptr
            && std::strcmp(type->typeName, "file") == 0
            && Tcl_GetStackedChannel(chan) == nullptr
            && Tcl_GetTopChannel(chan) == chan
            && (Tcl_GetChannelMode(chan) & direction) != 0
            && optionValueIs(chan, "-blocking", 0, "1")
            && optionValueIs(chan, "-translation", which, "lf")
            && optionValueIs(chan, "-eofchar", which, "");
}

int readChannel(Tcl_Channel chan, unsigned char *out, int count) {
    char *dst = reinterpret_cast<char *>(out);
    if (count < kPastBufferBytes || !goesPastBuffer(chan, TCL_READABLE)) {
        int n = Tcl_Read(chan, dst, count);
        return n < 0 ? 0 : n;
    }
    int done = 0;
    int buffered = Tcl_InputBuffered(chan);
    if (buffered > 0) {
        done = Tcl_Read(chan, dst, buffered < count ? buffered : count);
        if (done < 0) return 0;
    }
    while (done < count) {
        int n = Tcl_ReadRaw(chan, dst + done, count - done);
        if (n <= 0) break;
        done += n;
    }
    return done;
}

int writeChannel(Tcl_Channel chan, const unsigned char *in, int count) {
    const char *src = reinterpret_cast<const char *>(in);
    if (count < kPastBufferBytes || !goesPastBuffer(chan, TCL_WRITABLE)) {
        return Tcl_Write(chan, src, count);
    }
    /* what went into the buffer before goes out first */
    if (Tcl_Flush(chan) != TCL_OK) return -1;
    int done = 0;
    while (done < count) {
        int n = Tcl_WriteRaw(chan, src + done, count - done);
        if (n <= 0) break;
        done += n;
    }
    return done;
}

/* The decoder state lives in the handle's state and bits words. */
base64::DecodeState loadState(const DataHandle *h) {
    base64::DecodeState st;
    st.acc = static_cast<std::uint32_t>(h->state & 0xFFFFFF);
    st.bits = static_cast<int>(h->bits & 0xFF);
    st.ended = (h->bits & 0x100) != 0;
    return st;
}

void storeState(DataHandle *h, const base64::DecodeState &st) {
    h->state = static_cast<intptr_t>(st.acc);
    h->bits = st.bits | (st.ended ? 0x100 : 0);
}

bool isPureByteArray(Tcl_Obj *obj) {
    static const Tcl_ObjType *byteArrayType = Tcl_GetObjType("bytearray");
    return obj->bytes == nullptr && byteArrayType != nullptr
            && obj->typePtr == byteArrayType;
}

int readString(DataHandle *h, unsigned char *out, int count) {
    const auto *p = static_cast<const unsigned char *>(h->data);
    if (h->mode == HANDLE_MODE_BYTES) {
        int n = count < h->length ? count : static_cast<int>(h->length);
        std::memcpy(out, p, static_cast<std::size_t>(n));
        h->data = const_cast<unsigned char *>(p + n);
        h->length -= n;
        return n;
    }
    const unsigned char *end = p + h->length;
    base64::DecodeState st = loadState(h);
    std::size_t n = base64::decode(&p, end, st, out, static_cast<std::size_t>(count));
    storeState(h, st);
    h->length = end - p;
    h->data = const_cast<unsigned char *>(p);
    return static_cast<int>(n);
}

/* Appends base64 text for n whole groups' worth of bytes to the string. */
void appendGroups(Tcl_DString *ds, const unsigned char *in, std::size_t n) {
    if (n == 0) return;
    int old = Tcl_DStringLength(ds);
    Tcl_DStringSetLength(ds, old + static_cast<int>(n / 3 * 4));
    base64::encodeGroups(in, n, Tcl_DStringValue(ds) + old);
}

/* The pending bytes (0 to 2) of a string writer are kept in its state word. */
int writeString(DataHandle *h, const unsigned char *in, int count) {
    auto *ds = static_cast<Tcl_DString *>(h->data);
    unsigned char group[3];
    int pending = static_cast<int>(h->bits);
    int used = 0;
    if (pending > 0) {
        group[0] = static_cast<unsigned char>(h->state & 0xFF);
        group[1] = static_cast<unsigned char>((h->state >> 8) & 0xFF);
        while (pending < 3 && used < count) group[pending++] = in[used++];
        if (pending < 3) {
            h->state = group[0] | (pending > 1 ? group[1] << 8 : 0);
            h->bits = pending;
            return count;
        }
        appendGroups(ds, group, 3);
    }
    std::size_t rest = static_cast<std::size_t>(count - used);
    std::size_t whole = rest - rest % 3;
    if (whole > static_cast<std::size_t>(INT_MAX - Tcl_DStringLength(ds)) / 4 * 3) {
        return -1; /* the text would outgrow a Tcl string */
    }
    appendGroups(ds, in + used, whole);
    used += static_cast<int>(whole);
    pending = count - used;
    h->state = pending > 0 ? in[used] | (pending > 1 ? in[used + 1] << 8 : 0) : 0;
    h->bits = pending;
    return count;
}

void finishString(DataHandle *h) {
    auto *ds = static_cast<Tcl_DString *>(h->data);
    int pending = static_cast<int>(h->bits);
    if (pending > 0) {
        unsigned char group[2] = {static_cast<unsigned char>(h->state & 0xFF),
                static_cast<unsigned char>((h->state >> 8) & 0xFF)};
        char text[4];
        base64::encodeTail(group, static_cast<std::size_t>(pending), text);
        Tcl_DStringAppend(ds, text, 4);
    }
    h->bits = 0;
    h->state = 0;
}

} // namespace

Tcl_Channel openOutputChannel(Tcl_Interp *interp, const char *fileName,
        int permissions) {
    Tcl_Channel chan = Tcl_OpenFileChannel(interp, fileName, "w", permissions);
    if (chan == nullptr) return nullptr;
    if (Tcl_SetChannelOption(interp, chan, "-translation", "binary") != TCL_OK) {
        Tcl_Close(nullptr, chan);
        return nullptr;
    }
    return chan;
}

int initObjReader(Tcl_Obj *dataObj, int firstChar, DataHandle *handle) {
    bool pureBytes = isPureByteArray(dataObj);
    int length = 0;
    unsigned char *bytes = Tcl_GetByteArrayFromObj(dataObj, &length);
    const unsigned char *end = bytes + length;

    handle->data = bytes;
    handle->length = length;
    handle->state = 0;
    handle->bits = 0;
    if (length > 0 && bytes[0] == firstChar) {
        handle->mode = HANDLE_MODE_BYTES;
    } else if (base64::startsWithDecodedByte(bytes, end, firstChar)) {
        handle->mode = HANDLE_MODE_BASE64_READER;
    } else if (pureBytes) {
        handle->mode = HANDLE_MODE_BYTES;
    } else {
        handle->mode = HANDLE_MODE_BASE64_READER;
    }
    return TCL_OK;
}

int initStringWriter(Tcl_DString *dataPtr, DataHandle *handle) {
    handle->data = dataPtr;
    handle->mode = HANDLE_MODE_BASE64_WRITER;
    handle->state = 0;
    handle->bits = 0;
    handle->length = 0;
    return TCL_OK;
}

int readBytes(DataHandle *handle, void *buffer, int count) {
    if (count <= 0) return 0;
    auto *out = static_cast<unsigned char *>(buffer);
    switch (handle->mode) {
    case HANDLE_MODE_CHANNEL:
        return readChannel(static_cast<Tcl_Channel>(handle->data), out, count);
    case HANDLE_MODE_BYTES:
    case HANDLE_MODE_BASE64_READER:
        return readString(handle, out, count);
    default:
        return 0;
    }
}

int putByte(int value, DataHandle *handle) {
    if (value == HANDLE_END_OF_DATA) {
        if (handle->mode == HANDLE_MODE_BASE64_WRITER) finishString(handle);
        return value;
    }
    unsigned char byte = static_cast<unsigned char>(value);
    return writeBytes(handle, &byte, 1) == 1 ? value & 0xFF : -1;
}

int writeBytes(DataHandle *handle, const void *buffer, int count) {
    if (count < 0) return -1;
    if (count == 0) return 0;
    const auto *in = static_cast<const unsigned char *>(buffer);
    switch (handle->mode) {
    case HANDLE_MODE_CHANNEL:
        return writeChannel(static_cast<Tcl_Channel>(handle->data), in, count);
    case HANDLE_MODE_BASE64_WRITER:
        return writeString(handle, in, count);
    default:
        return -1;
    }
}

int tellHandle(DataHandle *handle, Tcl_WideInt *positionPtr) {
    if (handle->mode != HANDLE_MODE_CHANNEL) return 0;
    Tcl_WideInt at = Tcl_Tell(static_cast<Tcl_Channel>(handle->data));
    if (at < 0) return 0;
    *positionPtr = at;
    return 1;
}

int seekHandle(DataHandle *handle, Tcl_WideInt position) {
    if (handle->mode != HANDLE_MODE_CHANNEL || position < 0) return TCL_ERROR;
    return Tcl_Seek(static_cast<Tcl_Channel>(handle->data), position, SEEK_SET)
            == position ? TCL_OK : TCL_ERROR;
}

intptr_t takeBytes(DataHandle *handle, const unsigned char **bytesPtr,
        intptr_t count) {
    if (handle->mode != HANDLE_MODE_BYTES) return -1;
    if (count < 0) count = 0;
    intptr_t n = count < handle->length ? count : handle->length;
    const auto *p = static_cast<const unsigned char *>(handle->data);
    *bytesPtr = p;
    handle->data = const_cast<unsigned char *>(p + n);
    handle->length -= n;
    return n;
}

} // namespace quorix::base
