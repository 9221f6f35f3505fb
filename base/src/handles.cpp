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

/*
 * True when the string holds a character above U+00FF, which no byte
 * stands for: Tcl 9 then has no byte array for it, and Tcl 8.6 would keep
 * only the character's low byte.  In Tcl's UTF-8 such characters, and only
 * they, begin with a byte of 0xC4 or more.
 */
bool holdsCharAbove255(Tcl_Obj *obj) {
    Tcl_Size length = 0;
    const char *text = Tcl_GetStringFromObj(obj, &length);
    for (Tcl_Size i = 0; i < length; ++i) {
        if (static_cast<unsigned char>(text[i]) >= 0xC4) return true;
    }
    return false;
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
    Tcl_Size length = 0;
    unsigned char *bytes = nullptr;
    if (pureBytes || !holdsCharAbove255(dataObj)) {
        bytes = Tcl_GetByteArrayFromObj(dataObj, &length);
    }
    if (bytes == nullptr) {
        /* Not bytes: the text itself, which decodes as base64 up to the
         * first character that is not base64 or white space. */
        bytes = reinterpret_cast<unsigned char *>(
                Tcl_GetStringFromObj(dataObj, &length));
        handle->data = bytes;
        handle->length = length;
        handle->state = 0;
        handle->bits = 0;
        handle->mode = HANDLE_MODE_BASE64_READER;
        return TCL_OK;
    }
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

Tcl_Size readBytes(DataHandle *handle, void *buffer, Tcl_Size count) {
    if (count <= 0) return 0;
    auto *out = static_cast<unsigned char *>(buffer);
    switch (handle->mode) {
    case HANDLE_MODE_CHANNEL: {
        Tcl_Size n = Tcl_Read(static_cast<Tcl_Channel>(handle->data),
                reinterpret_cast<char *>(out), count);
        return n < 0 ? 0 : n;
    }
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
        return Tcl_Write(static_cast<Tcl_Channel>(handle->data),
                reinterpret_cast<const char *>(in), count);
    case HANDLE_MODE_BASE64_WRITER:
        return writeString(handle, in, count);
    default:
        return -1;
    }
}

} // namespace quorix::base
