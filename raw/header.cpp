/*
 * header.cpp --
 *
 *	The RAW header reader and the format's match callbacks.
 *
 *	A header is seven "Key=value" lines in a fixed order.  Lines are read
 *	one byte at a time, so that nothing past the last line feed of the
 *	header is consumed: the reader goes on with the first sample from the
 *	same handle.  Keyword values must match whole and exactly.
 */

#include "header.h"

#include <cstring>

#include "base_api.h"
#include "callbacks.h"
#include "options.h"

namespace {

struct Keyword {
    const char *word;
    std::int32_t code;
};

const Keyword magicKeywords[] = {{"RAW", 0}};
const Keyword byteOrderKeywords[] = {
    {"Intel", ORDER_INTEL}, {"Motorola", ORDER_MOTOROLA}};
const Keyword scanOrderKeywords[] = {
    {"TopDown", SCAN_TOP_DOWN}, {"BottomUp", SCAN_BOTTOM_UP}};
const Keyword pixelTypeKeywords[] = {
    {"float", PIXEL_FLOAT}, {"short", PIXEL_SHORT}, {"byte", PIXEL_BYTE}};

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f'
            || c == '\r';
}

void headerErrorCode(Tcl_Interp *interp, const char *key) {
    Tcl_SetErrorCode(interp, "QUORIX", "RAW", "HEADER", key, (char *)nullptr);
}

/* "Unable to parse header field <key>\n" */
void parseFailure(Tcl_Interp *interp, const char *key) {
    Tcl_AppendResult(interp, "Unable to parse header field ", key, "\n",
            (char *)nullptr);
    headerErrorCode(interp, key);
}

/* "Invalid value for header field <key>:" followed by what it must be. */
void refusal(Tcl_Interp *interp, const char *key, const char *mustBe) {
    Tcl_AppendResult(interp, "Invalid value for header field ", key, ":",
            mustBe, (char *)nullptr);
    headerErrorCode(interp, key);
}

/* The text after "<key>=" at the very start of the line, or null. */
const char *valueOf(const char *line, const char *key) {
    std::size_t n = std::strlen(key);
    if (std::strncmp(line, key, n) != 0 || line[n] != '=') return nullptr;
    return line + n + 1;
}

/* Reads the next line into line; on failure the line's key is named too. */
bool readLine(Tcl_Interp *interp, DataHandle *handle, char *line,
        const char *key) {
    if (readHeaderLine(interp, handle, line)) return true;
    parseFailure(interp, key);
    return false;
}

/*
 * Reads an integer line: white space, an optional sign and digits after
 * "=", the rest of the line ignored.  A value outside the 32-bit signed
 * range does not parse.
 */
bool readInteger(Tcl_Interp *interp, DataHandle *handle, char *line,
        const char *key, std::int32_t *value) {
    if (!readLine(interp, handle, line, key)) return false;
    const char *text = valueOf(line, key);
    bool inRange = false;
    if (text == nullptr || !scanInt32(text, value, &inRange) || !inRange) {
        parseFailure(interp, key);
        return false;
    }
    return true;
}

/*
 * Reads a keyword line: the word after "=" and any white space, up to the
 * next white space or the end of the line, must equal one of the keywords.
 * word is a buffer as large as the line buffer, so any word fits.
 */
template <std::size_t N>
bool readKeyword(Tcl_Interp *interp, DataHandle *handle, char *line,
        char *word, const char *key, const Keyword (&keywords)[N],
        const char *mustBe, std::int32_t *code) {
    if (!readLine(interp, handle, line, key)) return false;
    const char *text = valueOf(line, key);
    std::size_t n = 0;
    if (text != nullptr) {
        while (isBlank(*text)) ++text;
        while (text[n] != '\0' && !isBlank(text[n])) {
            word[n] = text[n];
            ++n;
        }
    }
    if (n == 0) {
        parseFailure(interp, key);
        return false;
    }
    word[n] = '\0';
    for (const Keyword &k : keywords) {
        if (std::strcmp(word, k.word) == 0) {
            *code = k.code;
            return true;
        }
    }
    refusal(interp, key, mustBe);
    return false;
}

/* Reads and checks the seven lines into h; false with a message appended. */
bool readHeader(Tcl_Interp *interp, DataHandle *handle, RawHeader *h) {
    char line[kHeaderLineSize];
    char word[kHeaderLineSize];
    std::int32_t magic = 0;

    if (!readKeyword(interp, handle, line, word, "Magic", magicKeywords,
            "Must be \"RAW\"\n", &magic)) {
        return false;
    }
    if (!readInteger(interp, handle, line, "Width", &h->width)) return false;
    if (h->width <= 0) {
        refusal(interp, "Width", "Must be greater than zero\n");
        return false;
    }
    if (!readInteger(interp, handle, line, "Height", &h->height)) return false;
    if (h->height <= 0) {
        refusal(interp, "Height", "Must be greater than zero\n");
        return false;
    }
    if (!readInteger(interp, handle, line, "NumChan", &h->numChannels)) {
        return false;
    }
    if (h->numChannels != 1 && h->numChannels != 3) {
        refusal(interp, "NumChan", "Must be 1 or 3\n");
        return false;
    }
    return readKeyword(interp, handle, line, word, "ByteOrder",
                   byteOrderKeywords, "Must be Intel or Motorola\n",
                   &h->byteOrder)
            && readKeyword(interp, handle, line, word, "ScanOrder",
                   scanOrderKeywords, "Must be TopDown or BottomUp\n",
                   &h->scanOrder)
            && readKeyword(interp, handle, line, word, "PixelType",
                   pixelTypeKeywords, "Must be float,short or byte\n",
                   &h->pixelType);
}

/* Largest single request to a handle: it counts in Tcl_Size, an int in 8.6. */
constexpr std::size_t kMaxReadChunk = 1u << 30;

} // namespace

std::size_t readFully(DataHandle *handle, void *buffer, std::size_t n) {
    auto *p = static_cast<char *>(buffer);
    std::size_t done = 0;
    while (done < n) {
        std::size_t rest = n - done;
        int want = static_cast<int>(rest < kMaxReadChunk ? rest : kMaxReadChunk);
        int got = Quorix_ReadBytes(handle, p + done, want);
        if (got > 0) done += static_cast<std::size_t>(got);
        if (got != want) break;
    }
    return done;
}

bool writeFully(DataHandle *handle, const void *buffer, std::size_t n) {
    const auto *p = static_cast<const char *>(buffer);
    for (std::size_t done = 0; done < n;) {
        std::size_t rest = n - done;
        Tcl_Size want = static_cast<Tcl_Size>(rest < kMaxReadChunk ? rest : kMaxReadChunk);
        if (Quorix_WriteBytes(handle, p + done, want) != want) return false;
        done += static_cast<std::size_t>(want);
    }
    return true;
}

bool readHeaderLine(Tcl_Interp *interp, DataHandle *handle, char *line) {
    int stored = 0;
    for (;;) {
        unsigned char byte = 0;
        /* The byte is read before the length test, so it is consumed. */
        if (Quorix_ReadBytes(handle, &byte, 1) != 1
                || stored >= kHeaderLineSize) {
            break;
        }
        if (byte == '\n') {
            line[stored] = '\0';
            return true;
        }
        line[stored++] = static_cast<char>(byte);
    }
    /* A full buffer has no room for the terminator: quote from a copy. */
    char quoted[kHeaderLineSize + 1];
    std::memcpy(quoted, line, static_cast<std::size_t>(stored));
    quoted[stored] = '\0';
    Tcl_AppendResult(interp, "RAW handler: Error reading header line (",
            quoted, ")\n", (char *)nullptr);
    return false;
}

int CommonMatch(Tcl_Interp *interp, DataHandle *handle, Tcl_Obj *format,
        int *widthPtr, int *heightPtr, RawHeader *header) {
    FormatOptions opts;
    if (ParseFormatOpts(interp, format, &opts) != TCL_OK) {
        /*
         * Taken for RAW data, so that the read callback runs and reports
         * the option error.  Tk uses the size before that: it must be a
         * defined value, and 0 claims nothing.
         */
        *widthPtr = 0;
        *heightPtr = 0;
        return 1;
    }
    return MatchWithOptions(interp, handle, opts, widthPtr, heightPtr, header);
}

int MatchWithOptions(Tcl_Interp *interp, DataHandle *handle,
        const FormatOptions &opts, int *widthPtr, int *heightPtr,
        RawHeader *header) {
    RawHeader h = defaultRawHeader();
    if (!opts.useHeader) {
        /* Headerless data: the options describe it, and nothing is read. */
        h.width = opts.width;
        h.height = opts.height;
        h.numChannels = opts.nchan;
        h.pixelType = opts.pixelType;
        h.scanOrder = opts.scanOrder;
        h.byteOrder = opts.byteOrder;
    } else if (!readHeader(interp, handle, &h)) {
        return 0;
    }
    *widthPtr = h.width;
    *heightPtr = h.height;
    if (header != nullptr) *header = h;
    return 1;
}

namespace {

/*
 * CommonMatch for a match callback.  Where it answers no, the header's
 * messages are taken back and the interpreter's result is left as it was
 * found: Tk goes on to the next format without clearing the result, and a
 * command that succeeds with another format must not return them.  The
 * answer yes after an option failure keeps the parser's message.  The size
 * reported is never negative.
 */
int matchForTk(Tcl_Interp *interp, DataHandle *handle, Tcl_Obj *format,
        int *widthPtr, int *heightPtr) {
    Tcl_InterpState found = Tcl_SaveInterpState(interp, TCL_OK);
    int matched = CommonMatch(interp, handle, format, widthPtr, heightPtr,
            nullptr);
    if (matched) {
        Tcl_DiscardInterpState(found);
        /*
         * Headerless sizes come from the options unchecked, and Tk sizes
         * the photo from them before the read refuses them: a negative
         * size would make it write outside its buffers.
         */
        if (*widthPtr < 0) *widthPtr = 0;
        if (*heightPtr < 0) *heightPtr = 0;
    } else {
        (void)Tcl_RestoreInterpState(interp, found);
    }
    return matched;
}

} // namespace

/*
 * Tk's file match callback: is the channel's data RAW data, and how large
 * is the image?  The channel's access position moves past the header.
 */
extern "C" int ChnMatch(Tcl_Channel chan, const char *fileName,
        Tcl_Obj *format, int *widthPtr, int *heightPtr, Tcl_Interp *interp) {
    void *slots[6] = {chan, const_cast<char *>(fileName), format, widthPtr,
            heightPtr, interp};
    Quorix_AdaptChanMatchArgs(&slots[0], &slots[1], &slots[2], &slots[3],
            &slots[4], &slots[5]);
    DataHandle handle;
    initChannelHandle(&handle, static_cast<Tcl_Channel>(slots[1]));
    return matchForTk(static_cast<Tcl_Interp *>(slots[0]), &handle,
            static_cast<Tcl_Obj *>(slots[3]), static_cast<int *>(slots[4]),
            static_cast<int *>(slots[5]));
}

/* Tk's string match callback: the same test on string data. */
extern "C" int ObjMatch(Tcl_Obj *dataObj, Tcl_Obj *format, int *widthPtr,
        int *heightPtr, Tcl_Interp *interp) {
    void *slots[5] = {dataObj, format, widthPtr, heightPtr, interp};
    Quorix_AdaptObjMatchArgs(&slots[0], &slots[1], &slots[2], &slots[3],
            &slots[4]);
    DataHandle handle;
    (void)Quorix_InitObjReader(static_cast<Tcl_Obj *>(slots[1]), 'M',
            &handle);
    return matchForTk(static_cast<Tcl_Interp *>(slots[0]), &handle,
            static_cast<Tcl_Obj *>(slots[2]), static_cast<int *>(slots[3]),
            static_cast<int *>(slots[4]));
}
