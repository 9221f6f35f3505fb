/*
 * handles.cpp --
 *
 *	Byte-stream handles over Tcl channels and over string data, and the
 *	output channel for files.  String data is base64 text, as with Tk's own
 *	PNG and GIF handlers, or bytes as they stand; which of the two is
 *	decided by the data's content, never by its representation in Tcl.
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

/*
 * Element `which` (0 input, 1 output) of a channel option's value.  An
 * empty value is the empty element: Tcl 9 gives "" for a channel without
 * an end-of-file character, where Tcl 8.6 gives "{}".
 */
bool optionValueIs(Tcl_Channel chan, const char *option, int which,
        const char *want) {
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    bool same = false;
    if (Tcl_GetChannelOption(nullptr, chan, option, &ds) == TCL_OK) {
        Tcl_Size count = 0;
        const char **elements = nullptr;
        if (Tcl_SplitList(nullptr, Tcl_DStringValue(&ds), &count, &elements)
                == TCL_OK) {
            /* a channel open one way only has one value */
            int i = count == 2 ? which : 0;
            same = count == 0 ? *want == '\0'
                    : count <= 2 && std::strcmp(elements[i], want) == 0;
            Tcl_Free(reinterpret_cast<char *>(elements));
        }
    }
    Tcl_DStringFree(&ds);
    return same;
}


Tcl_Size readChannel(Tcl_Channel chan, unsigned char *out, Tcl_Size count) {
    char *dst = reinterpret_cast<char *>(out);
    if (count < kPastBufferBytes || !goesPastBuffer(chan, TCL_READABLE)) {
        Tcl_Size n = Tcl_Read(chan, dst, count);
        return n < 0 ? 0 : n;
    }
    Tcl_Size done = 0;
    Tcl_Size buffered = Tcl_InputBuffered(chan);
    if (buffered > 0) {
        done = Tcl_Read(chan, dst, buffered < count ? buffered : count);
        if (done < 0) return 0;
    }
    while (done < count) {
        Tcl_Size n = Tcl_ReadRaw(chan, dst + done, count - done);
        if (n <= 0) break;
        done += n;
    }
    return done;
}

Tcl_Size writeChannel(Tcl_Channel chan, const unsigned char *in,
        Tcl_Size count) {
    const char *src = reinterpret_cast<const char *>(in);
    if (count < kPastBufferBytes || !goesPastBuffer(chan, TCL_WRITABLE)) {
        return Tcl_Write(chan, src, count);
    }
    /* what went into the buffer before goes out first */
    if (Tcl_Flush(chan) != TCL_OK) return -1;
    Tcl_Size done = 0;
    while (done < count) {
        Tcl_Size n = Tcl_WriteRaw(chan, src + done, count - done);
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

/*
 * The type of Tcl's byte arrays, taken from one: Tcl 9 no longer lists it
 * under its name.
 */
const Tcl_ObjType *byteArrayType() {
    static const Tcl_ObjType *type = [] {
        Tcl_Obj *probe = Tcl_NewByteArrayObj(nullptr, 0);
        const Tcl_ObjType *t = probe->typePtr;
        Tcl_DecrRefCount(probe);
        return t;
    }();
    return type;
}

bool isPureByteArray(Tcl_Obj *obj) {
    return obj->bytes == nullptr && obj->typePtr != nullptr
            && obj->typePtr == byteArrayType();
}

void setUp(DataHandle *h, unsigned char *data, Tcl_Size length, int mode) {
    h->data = data;
    h->length = length;
    h->mode = mode;
    h->state = 0;
    h->bits = 0;
}

/*
 * The largest byte of Tcl's UTF-8 form of a value: from 0x80 up it holds a
 * character outside ASCII (or a 0 byte, which Tcl writes as two), from 0xC4
 * up one above 255.  In blocks of a fixed size, so that it is vectorised.
 */
unsigned char largestByte(const unsigned char *s, Tcl_Size length) {
    constexpr Tcl_Size kBlock = 64;
    unsigned char m = 0;
    Tcl_Size i = 0;
    for (; i + kBlock <= length; i += kBlock) {
        for (Tcl_Size k = 0; k < kBlock; k++) m = s[i + k] > m ? s[i + k] : m;
        if (m >= 0xC4) return m;
    }
    for (; i < length; i++) m = s[i] > m ? s[i] : m;
    return m;
}

/*
 * Data that no first byte tells apart is taken by what it holds: bytes as
 * they stand when one of them cannot stand in base64 text, base64 text
 * otherwise.
 */
int kindByContent(const unsigned char *bytes, Tcl_Size length) {
    return base64::onlyTextCharacters(bytes, bytes + length)
            ? HANDLE_MODE_BASE64_READER : HANDLE_MODE_BYTES;
}

/*
 * A value that is no pure byte array is read from its text, s (n bytes of
 * UTF-8).  Base64 is decoded from the UTF-8 itself: no character outside
 * ASCII is base64, and each ends the data there as it would as a
 * character.  Bytes are the characters: the UTF-8 as it stands when it is
 * ASCII, else the value's byte array.  Text with a character above 255 is
 * no string of bytes: it is always decoded.  largest is largestByte(s, n).
 */
void readText(Tcl_Obj *obj, unsigned char *s, Tcl_Size n,
        unsigned char largest, bool asBytes, DataHandle *h) {
    if (largest >= 0xC4 || !asBytes) {
        setUp(h, s, n, HANDLE_MODE_BASE64_READER);
    } else if (largest < 0x80) {
        setUp(h, s, n, HANDLE_MODE_BYTES);
    } else {
        Tcl_Size length = 0;
        unsigned char *bytes = Tcl_GetByteArrayFromObj(obj, &length);
        if (bytes == nullptr) {
            setUp(h, s, n, HANDLE_MODE_BASE64_READER);
        } else {
            setUp(h, bytes, length, HANDLE_MODE_BYTES);
        }
    }
}

/* Text taken by its content; expected is the byte count that makes bytes. */
void readTextByContent(Tcl_Obj *obj, unsigned char *s, Tcl_Size n,
        Tcl_WideInt expected, DataHandle *h) {
    unsigned char largest = largestByte(s, n);
    bool bytes;
    if (largest >= 0xC4) {
        bytes = false;
    } else if (largest >= 0x80) {
        bytes = true; /* a character that base64 cannot hold */
    } else {
        bytes = n == expected || kindByContent(s, n) == HANDLE_MODE_BYTES;
    }
    readText(obj, s, n, largest, bytes, h);
}

unsigned char *textOf(Tcl_Obj *obj, Tcl_Size *length) {
    return reinterpret_cast<unsigned char *>(Tcl_GetStringFromObj(obj, length));
}

Tcl_Size readString(DataHandle *h, unsigned char *out, Tcl_Size count) {
    const auto *p = static_cast<const unsigned char *>(h->data);
    if (h->mode == HANDLE_MODE_BYTES) {
        Tcl_Size n = count < h->length ? count : static_cast<Tcl_Size>(h->length);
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
    return static_cast<Tcl_Size>(n);
}

/* Appends base64 text for n whole groups' worth of bytes to the string. */
void appendGroups(Tcl_DString *ds, const unsigned char *in, std::size_t n) {
    if (n == 0) return;
    Tcl_Size old = Tcl_DStringLength(ds);
    Tcl_DStringSetLength(ds, old + static_cast<Tcl_Size>(n / 3 * 4));
    base64::encodeGroups(in, n, Tcl_DStringValue(ds) + old);
}

/* The pending bytes (0 to 2) of a string writer are kept in its state word. */
Tcl_Size writeString(DataHandle *h, const unsigned char *in, Tcl_Size count) {
    auto *ds = static_cast<Tcl_DString *>(h->data);
    unsigned char group[3];
    int pending = static_cast<int>(h->bits);
    Tcl_Size used = 0;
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
    if (whole > static_cast<std::size_t>(TCL_SIZE_MAX - Tcl_DStringLength(ds)) / 4 * 3) {
        return -1; /* the text would outgrow a Tcl string */
    }
    appendGroups(ds, in + used, whole);
    used += static_cast<Tcl_Size>(whole);
    pending = static_cast<int>(count - used);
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
    Tcl_Size length = 0;
    if (isPureByteArray(dataObj)) {
        unsigned char *bytes = Tcl_GetByteArrayFromObj(dataObj, &length);
        int mode;
        if (length > 0 && bytes[0] == firstChar) {
            mode = HANDLE_MODE_BYTES;
        } else if (base64::startsWithDecodedByte(bytes, bytes + length, firstChar)) {
            mode = HANDLE_MODE_BASE64_READER;
        } else {
            mode = kindByContent(bytes, length);
        }
        setUp(handle, bytes, length, mode);
        return TCL_OK;
    }
    unsigned char *text = textOf(dataObj, &length);
    if (length > 0 && text[0] == firstChar) {
        readText(dataObj, text, length, largestByte(text, length), true, handle);
    } else if (base64::startsWithDecodedByte(text, text + length, firstChar)) {
        setUp(handle, text, length, HANDLE_MODE_BASE64_READER);
    } else {
        readTextByContent(dataObj, text, length, -1, handle);
    }
    return TCL_OK;
}

int initHeaderlessReader(Tcl_Obj *dataObj, Tcl_WideInt expectedBytes,
        DataHandle *handle) {
    Tcl_Size length = 0;
    if (isPureByteArray(dataObj)) {
        unsigned char *bytes = Tcl_GetByteArrayFromObj(dataObj, &length);
        setUp(handle, bytes, length, length == expectedBytes
                ? HANDLE_MODE_BYTES : kindByContent(bytes, length));
        return TCL_OK;
    }
    unsigned char *text = textOf(dataObj, &length);
    readTextByContent(dataObj, text, length, expectedBytes, handle);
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

Tcl_Size readBytes(DataHandle *handle, void *buffer, Tcl_Size count) {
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

Tcl_Size writeBytes(DataHandle *handle, const void *buffer, Tcl_Size count) {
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

Tcl_Size takeBytes(DataHandle *handle, const unsigned char **bytesPtr,
        Tcl_Size count) {
    if (handle->mode != HANDLE_MODE_BYTES) return -1;
    if (count < 0) count = 0;
    Tcl_Size n = count < handle->length ? count : handle->length;
    const auto *p = static_cast<const unsigned char *>(handle->data);
    *bytesPtr = p;
    handle->data = const_cast<unsigned char *>(p + n);
    handle->length -= n;
    return n;
}

} // namespace quorix::base
