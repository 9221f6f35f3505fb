/*
 * header_test.cpp --
 *
 *	The header reader and the match callbacks, called directly as Tk calls
 *	them: over a file channel and over string data.
 */

#include <cstdio>
#include <fstream>
#include <string>

#include "tk_env.h"

#include "base_api.h"
#include "callbacks.h"
#include "header.h"

namespace {

// The seven lines in the order the reader expects, 90 bytes with a line feed behind each. The
// tests derive most of their data from this text by changing one line or cutting it short, so that
// a refusal has a single cause, and send it to CommonMatch, ChnMatch and ObjMatch through the
// helpers below. Magic=RAW and its line feed take 10 bytes, hence substr(10) for the header from
// Width on.
const std::string kHeader = "Magic=RAW\nWidth=640\nHeight=480\nNumChan=1\n"
        "ByteOrder=Intel\nScanOrder=TopDown\nPixelType=byte\n";

/* The standard header with line `index` (0 to 6) replaced by `line`. */
std::string withLine(int index, const std::string &line) {
    // The replacement comes without a line feed, which is added to kept and replaced lines alike.
    // For index 1 the first pass copies bytes 0 to 8 and moves start to 10; the second puts in the
    // new text and steps over the old Width line.
    std::string out;
    std::size_t start = 0;
    for (int i = 0; i < 7; ++i) {
        std::size_t end = kHeader.find('\n', start);
        out += i == index ? line : kHeader.substr(start, end - start);
        out += '\n';
        start = end + 1;
    }
    return out;
}

// Copied out of the call so the helpers can clean up before the checks run. An rc of -1 means the
// temporary file did not open and no callback ran.
struct Outcome {
    int rc;
    std::string result;
    int width;
    int height;
    long long consumed; /* bytes taken from the channel; -1 for strings */
};

// A size the tables never expect a call to store: header sizes must be above zero, and a negative
// option arrives as 0. If it is still there after the call, width and height were left alone.
const int kUnset = -7;

// The caller gets one reference and gives it back through release(). Null stands for no format
// object and passes through both.
Tcl_Obj *formatObj(const char *text) {
    if (text == nullptr) return nullptr;
    Tcl_Obj *f = Tcl_NewStringObj(text, -1);
    Tcl_IncrRefCount(f);
    return f;
}

void release(Tcl_Obj *obj) {
    if (obj != nullptr) Tcl_DecrRefCount(obj);
}

// Binary mode keeps LF and CR LF bytes as given. The stream is a temporary that closes at the end
// of its statement, so the bytes are in the file before the path is returned.
std::string writeTemp(const std::string &bytes) {
    std::string path = ::testing::TempDir() + "quorix_match.raw";
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

Tcl_Channel openBinary(const std::string &path) {
    Tcl_Channel chan = Tcl_OpenFileChannel(nullptr, path.c_str(), "r", 0);
    EXPECT_NE(chan, nullptr);
    // Without binary translation Tcl would turn CR LF into LF and decode the bytes as text, and
    // the reader would no longer see what the case wrote.
    if (chan != nullptr) Tcl_SetChannelOption(nullptr, chan, "-translation", "binary");
    return chan;
}

/* ChnMatch over a file holding the bytes, the result holding prior first. */
Outcome matchChannel(const std::string &bytes, const char *format = "raw",
        const char *prior = "") {
    std::string path = writeTemp(bytes);
    Tcl_Channel chan = openBinary(path);
    if (chan == nullptr) return Outcome{-1, "", 0, 0, 0};
    Tcl_Obj *f = formatObj(format);
    Outcome o{0, "", kUnset, kUnset, 0};
    // The result is emptied first and then given the prior text, so that whatever else it holds
    // afterwards came from the call. The null pointer ends Tcl_AppendResult's argument list.
    resetResult();
    Tcl_AppendResult(testInterp(), prior, (char *)nullptr);
    o.rc = ChnMatch(chan, path.c_str(), f, &o.width, &o.height, testInterp());
    // Result and position are read before the cleanup clears the one and closes the other.
    // Tcl_Tell leaves out input that Tcl has buffered but not handed over.
    o.result = resultText();
    o.consumed = Tcl_Tell(chan);
    resetResult();
    release(f);
    Tcl_Close(nullptr, chan);
    std::remove(path.c_str());
    return o;
}

/* ObjMatch over a byte array holding the bytes, likewise. */
Outcome matchObject(const std::string &bytes, const char *format = "raw",
        const char *prior = "") {
    // The explicit length lets zero bytes and empty data through as they are. The reference is
    // taken before the call, since an object with none could be freed while in use.
    Tcl_Obj *data = Tcl_NewByteArrayObj(
            reinterpret_cast<const unsigned char *>(bytes.data()),
            static_cast<int>(bytes.size()));
    Tcl_IncrRefCount(data);
    Tcl_Obj *f = formatObj(format);
    Outcome o{0, "", kUnset, kUnset, -1};
    resetResult();
    Tcl_AppendResult(testInterp(), prior, (char *)nullptr);
    o.rc = ObjMatch(data, f, &o.width, &o.height, testInterp());
    o.result = resultText();
    resetResult();
    release(f);
    Tcl_DecrRefCount(data);
    return o;
}

/* CommonMatch over a string handle on the bytes, likewise. */
Outcome matchCommon(const std::string &bytes, const char *prior) {
    Tcl_Obj *data = Tcl_NewByteArrayObj(
            reinterpret_cast<const unsigned char *>(bytes.data()),
            static_cast<int>(bytes.size()));
    Tcl_IncrRefCount(data);
    DataHandle handle;
    baseStubs()->initObjReader(data, 'M', &handle);
    Outcome o{0, "", kUnset, kUnset, -1};
    resetResult();
    Tcl_AppendResult(testInterp(), prior, (char *)nullptr);
    // The null format stands for the default options, under which a header is read, and the null
    // last argument asks for the size alone, without a header record.
    o.rc = CommonMatch(testInterp(), &handle, nullptr, &o.width, &o.height, nullptr);
    o.result = resultText();
    resetResult();
    Tcl_DecrRefCount(data);
    return o;
}

// Left open at the bracket: the part of the line that was read follows, then the closing bracket
// and a second message naming the field. Data cut after 17 bytes ends in Width=6, which gives
// "(Width=6)" and then "Unable to parse header field Width".
const char kReadError[] = "RAW handler: Error reading header line (";

} // namespace

/*
 * The header reader appends its message behind what the result holds; the
 * callbacks give the same answer and size, and leave the result as they
 * found it.
 */
TEST(Match, HeaderLinesThroughTheReaderAndBothCallbacks) {
    // The message is what CommonMatch adds; the callbacks are held to the same rc and size. A
    // refused header leaves both sizes at kUnset even when the bad line comes last, after Width
    // and Height were read.
    struct Case {
        std::string what;
        std::string data;
        int rc;
        std::string message;
        int width, height; /* kUnset: not written */
    };
    // Text of 10 + 89 = 99 bytes, the longest line that is accepted. One byte more, and the reader
    // stops after 100 bytes without a line feed and puts them all in its message.
    const std::string line99 = "Magic=RAW " + std::string(89, 'x');
    const std::string line100 = line99 + "x";
    const char pngStart[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10";
    // The explicit size keeps the zero bytes, where a plain C string would end at the first one,
    // and drops the literal's terminator. A line feed comes early in this data, so it fails on the
    // Magic key and not on line length.
    const std::string png(pngStart, sizeof pngStart - 1);
    // Numbers may follow blanks, carry a sign and zeros and be trailed by text, as in 640px.
    // Keywords must match in case and length up to the next blank: "Intel and more" passes, "Int"
    // and "bytes" do not. A missing key, an empty value or a number beyond 32 bits is reported as
    // unparsable, while 0, a channel count of 2 or a wrong word is an invalid value. In the zero
    // byte case the literal is split so that the escape does not swallow the digit behind it.
    const Case cases[] = {
        {"valid", kHeader, 1, "", 640, 480},
        {"CR LF line ends", "Magic=RAW\r\nWidth=640\r\nHeight=480\r\nNumChan=3\r\n"
                "ByteOrder=Motorola\r\nScanOrder=BottomUp\r\nPixelType=float\r\n", 1, "", 640, 480},
        {"blank after =", withLine(1, "Width= 640"), 1, "", 640, 480},
        {"tab and unit", withLine(1, "Width=\t640px"), 1, "", 640, 480},
        {"sign and leading zeros", withLine(2, "Height=+000480"), 1, "", 640, 480},
        {"largest width", withLine(1, "Width=2147483647"), 1, "", 2147483647, 480},
        {"a 0 byte ends the line's text", withLine(1, std::string("Width=64\0" "0", 10)), 1, "", 64, 480},
        {"99-byte line", line99 + "\n" + kHeader.substr(10), 1, "", 640, 480},
        {"keyword followed by text", withLine(4, "ByteOrder=Intel and more"), 1, "", 640, 480},
        {"keyword after blanks", withLine(6, "PixelType= \tshort"), 1, "", 640, 480},

        {"100-byte line", line100 + "\n" + kHeader.substr(10), 0,
         kReadError + line100 + ")\nUnable to parse header field Magic\n", kUnset, kUnset},
        {"empty data", "", 0, std::string(kReadError) + ")\nUnable to parse header field Magic\n",
         kUnset, kUnset},
        {"ends after the third line", kHeader.substr(0, kHeader.find("NumChan")), 0,
         std::string(kReadError) + ")\nUnable to parse header field NumChan\n", kUnset, kUnset},
        {"ends inside a line", kHeader.substr(0, 17), 0,
         std::string(kReadError) + "Width=6)\nUnable to parse header field Width\n", kUnset, kUnset},
        {"no line feed at the end", kHeader.substr(0, kHeader.size() - 1), 0,
         std::string(kReadError) + "PixelType=byte)\nUnable to parse header field PixelType\n",
         kUnset, kUnset},

        {"Width=0", withLine(1, "Width=0"), 0,
         "Invalid value for header field Width:Must be greater than zero\n", kUnset, kUnset},
        {"Width=-5", withLine(1, "Width=-5"), 0,
         "Invalid value for header field Width:Must be greater than zero\n", kUnset, kUnset},
        {"Width=abc", withLine(1, "Width=abc"), 0, "Unable to parse header field Width\n", kUnset, kUnset},
        {"Width empty", withLine(1, "Width="), 0, "Unable to parse header field Width\n", kUnset, kUnset},
        {"Width blanks only", withLine(1, "Width=  "), 0, "Unable to parse header field Width\n", kUnset, kUnset},
        {"lower-case key", withLine(1, "width=640"), 0, "Unable to parse header field Width\n", kUnset, kUnset},
        {"blank before key", withLine(1, " Width=640"), 0, "Unable to parse header field Width\n", kUnset, kUnset},
        {"blank before =", withLine(1, "Width =640"), 0, "Unable to parse header field Width\n", kUnset, kUnset},
        {"Width beyond 32 bits", withLine(1, "Width=99999999999"), 0,
         "Unable to parse header field Width\n", kUnset, kUnset},
        {"Width one past the largest", withLine(1, "Width=2147483648"), 0,
         "Unable to parse header field Width\n", kUnset, kUnset},
        {"Height=0", withLine(2, "Height=0"), 0,
         "Invalid value for header field Height:Must be greater than zero\n", kUnset, kUnset},
        {"Height=x", withLine(2, "Height=x"), 0, "Unable to parse header field Height\n", kUnset, kUnset},
        {"Height below 32 bits", withLine(2, "Height=-99999999999"), 0,
         "Unable to parse header field Height\n", kUnset, kUnset},
        {"NumChan=2", withLine(3, "NumChan=2"), 0,
         "Invalid value for header field NumChan:Must be 1 or 3\n", kUnset, kUnset},
        {"NumChan=4", withLine(3, "NumChan=4"), 0,
         "Invalid value for header field NumChan:Must be 1 or 3\n", kUnset, kUnset},
        {"NumChan missing", withLine(3, "Channels=1"), 0,
         "Unable to parse header field NumChan\n", kUnset, kUnset},
        {"ByteOrder=intel", withLine(4, "ByteOrder=intel"), 0,
         "Invalid value for header field ByteOrder:Must be Intel or Motorola\n", kUnset, kUnset},
        {"ByteOrder=Int", withLine(4, "ByteOrder=Int"), 0,
         "Invalid value for header field ByteOrder:Must be Intel or Motorola\n", kUnset, kUnset},
        {"ByteOrder empty", withLine(4, "ByteOrder= "), 0,
         "Unable to parse header field ByteOrder\n", kUnset, kUnset},
        {"ScanOrder=topdown", withLine(5, "ScanOrder=topdown"), 0,
         "Invalid value for header field ScanOrder:Must be TopDown or BottomUp\n", kUnset, kUnset},
        {"ScanOrder empty", withLine(5, "ScanOrder="), 0,
         "Unable to parse header field ScanOrder\n", kUnset, kUnset},
        {"PixelType=bytes", withLine(6, "PixelType=bytes"), 0,
         "Invalid value for header field PixelType:Must be float,short or byte\n", kUnset, kUnset},
        {"PixelType empty", withLine(6, "PixelType="), 0,
         "Unable to parse header field PixelType\n", kUnset, kUnset},
        {"Magic=RAWX", withLine(0, "Magic=RAWX"), 0,
         "Invalid value for header field Magic:Must be \"RAW\"\n", kUnset, kUnset},
        {"Magic=RA", withLine(0, "Magic=RA"), 0,
         "Invalid value for header field Magic:Must be \"RAW\"\n", kUnset, kUnset},
        {"Magic=raw", withLine(0, "Magic=raw"), 0,
         "Invalid value for header field Magic:Must be \"RAW\"\n", kUnset, kUnset},
        {"PNG data", png, 0, "Unable to parse header field Magic\n", kUnset, kUnset},
        {"PPM data", "P6\n2 2\n255\n\1\2\3\4\5\6\7\10\11\12\13\14", 0,
         "Unable to parse header field Magic\n", kUnset, kUnset},
        {"binary data without line feed", std::string(300, '\x7f'), 0,
         kReadError + std::string(100, '\x7f') + ")\nUnable to parse header field Magic\n",
         kUnset, kUnset},
    };
    const char prior[] = "prior|";
    for (const Case &c : cases) {
        Outcome common = matchCommon(c.data, prior);
        EXPECT_EQ(common.rc, c.rc) << c.what;
        EXPECT_EQ(common.result, prior + c.message) << c.what;
        EXPECT_EQ(common.width, c.width) << c.what;
        EXPECT_EQ(common.height, c.height) << c.what;
        for (int viaChannel = 0; viaChannel < 2; ++viaChannel) {
            Outcome o = viaChannel ? matchChannel(c.data, "raw", prior)
                                   : matchObject(c.data, "raw", prior);
            const char *how = viaChannel ? " (channel)" : " (string)";
            EXPECT_EQ(o.rc, c.rc) << c.what << how;
            // A refusal must leave no message, because Tk asks one format after another and goes
            // on to the next when one does not match.
            EXPECT_EQ(o.result, prior) << c.what << how;
            EXPECT_EQ(o.width, c.width) << c.what << how;
            EXPECT_EQ(o.height, c.height) << c.what << how;
        }
    }
}

// After a match the next byte to be read must be the first sample. Here 90 of the 93 bytes are
// taken, so nothing past the last line feed may be consumed.
TEST(Match, StreamStandsAtTheFirstSample) {
    const std::string data = kHeader + "XYZ";
    Outcome o = matchChannel(data);
    EXPECT_EQ(o.rc, 1);
    EXPECT_EQ(o.consumed, static_cast<long long>(kHeader.size()));

    /* A line that is too long: its 101st byte is consumed, nothing more. */
    o = matchChannel(std::string(300, 'a'));
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.consumed, 101);

    /* The same through a string handle, with the whole header record. */
    const std::string crlf = "Magic=RAW\r\nWidth=2\r\nHeight=3\r\nNumChan=3\r\n"
            "ByteOrder=Motorola\r\nScanOrder=BottomUp\r\nPixelType=short\r\nXYZ";
    Tcl_Obj *obj = Tcl_NewByteArrayObj(
            reinterpret_cast<const unsigned char *>(crlf.data()),
            static_cast<int>(crlf.size()));
    Tcl_IncrRefCount(obj);
    DataHandle handle;
    baseStubs()->initObjReader(obj, 'M', &handle);
    RawHeader h{};
    int width = kUnset, height = kUnset;
    resetResult();
    // The last argument receives the parsed record along with the size. This header differs from
    // the standard one in each field except the magic word, so a value that was not taken from the
    // data would show.
    ASSERT_EQ(CommonMatch(testInterp(), &handle, nullptr, &width, &height, &h), 1);
    EXPECT_EQ(resultText(), "");
    EXPECT_EQ(width, 2);
    EXPECT_EQ(height, 3);
    EXPECT_STREQ(h.magic, "RAW");
    EXPECT_EQ(h.width, 2);
    EXPECT_EQ(h.height, 3);
    EXPECT_EQ(h.numChannels, 3);
    EXPECT_EQ(h.byteOrder, ORDER_MOTOROLA);
    EXPECT_EQ(h.scanOrder, SCAN_BOTTOM_UP);
    EXPECT_EQ(h.pixelType, PIXEL_SHORT);
    char next = 0;
    // If the CR LF of the last line were taken only in part, this would give a line feed and not
    // X.
    EXPECT_EQ(baseStubs()->readBytes(&handle, &next, 1), 1);
    EXPECT_EQ(next, 'X');
    Tcl_DecrRefCount(obj);
}

TEST(Match, RefusedDataWritesNothing) {
    // The bad value sits in the seventh line, after six good ones, so anything stored while
    // reading would show up in the size or the record.
    const std::string bad = withLine(6, "PixelType=double");
    Tcl_Obj *obj = Tcl_NewByteArrayObj(
            reinterpret_cast<const unsigned char *>(bad.data()),
            static_cast<int>(bad.size()));
    Tcl_IncrRefCount(obj);
    DataHandle handle;
    baseStubs()->initObjReader(obj, 'M', &handle);
    RawHeader h{};
    h.width = kUnset;
    int width = kUnset, height = kUnset;
    resetResult();
    Tcl_AppendResult(testInterp(), "before|", (char *)nullptr);
    EXPECT_EQ(CommonMatch(testInterp(), &handle, nullptr, &width, &height, &h), 0);
    EXPECT_EQ(resultText(),
            "before|Invalid value for header field PixelType:Must be float,short or byte\n");
    EXPECT_EQ(width, kUnset);
    EXPECT_EQ(height, kUnset);
    EXPECT_EQ(h.width, kUnset);
    EXPECT_EQ(h.magic[0], '\0');
    resetResult();
    Tcl_DecrRefCount(obj);
}

TEST(Match, OptionsDecideBeforeAnythingIsRead) {
    struct Case {
        const char *format;
        std::string data;
        int rc;
        std::string message;
        int width, height;
    };
    // 128 x 128 is the size of a format that names none. Negative sizes are raised to 0 one by
    // one, so 3 and -1 give 3 x 0.
    const Case cases[] = {
        /* Headerless: any data matches, even none, with the options' size. */
        {"raw -useheader 0", "", 1, "", 128, 128},
        {"raw -useheader false -width 3 -height 4", "not a header", 1, "", 3, 4},
        /* A negative size would make Tk write outside its photo buffers. */
        {"raw -useheader 0 -width -2 -height 0", kHeader, 1, "", 0, 0},
        {"raw -useheader 0 -width 3 -height -1", kHeader, 1, "", 3, 0},
        /* A bad option is taken for RAW data with size 0: the reader reports it. */
        {"raw -pixeltype bogus", kHeader, 1,
         "invalid pixel type \"bogus\": should be float, short or byte", 0, 0},
        {"raw -useheader 0 -pixeltype bogus", "", 1,
         "invalid pixel type \"bogus\": should be float, short or byte", 0, 0},
        {"raw -wid", "garbage", 1, "No value for option \"-wid\"", 0, 0},
        {"raw {", kHeader, 1, "unmatched open brace in list", 0, 0},
    };
    for (const Case &c : cases) {
        for (int viaChannel = 0; viaChannel < 2; ++viaChannel) {
            Outcome o = viaChannel ? matchChannel(c.data, c.format)
                                   : matchObject(c.data, c.format);
            const char *how = viaChannel ? " (channel)" : " (string)";
            EXPECT_EQ(o.rc, c.rc) << c.format << how;
            EXPECT_EQ(o.result, c.message) << c.format << how;
            EXPECT_EQ(o.width, c.width) << c.format << how;
            EXPECT_EQ(o.height, c.height) << c.format << how;
            if (viaChannel) {
                EXPECT_EQ(o.consumed, 0) << c.format << " reads nothing";
            }
        }
    }

    /* Headerless: the header record comes from the options. */
    DataHandle handle;
    Tcl_Obj *empty = Tcl_NewByteArrayObj(nullptr, 0);
    Tcl_IncrRefCount(empty);
    baseStubs()->initObjReader(empty, 'M', &handle);
    // Four channels pass here, although the same number in a header line is refused.
    Tcl_Obj *f = formatObj("raw -useheader off -width 5 -height 6 -nchan 4 "
            "-byteorder Motorola -scanorder BottomUp -pixeltype float");
    RawHeader h{};
    int width = 0, height = 0;
    ASSERT_EQ(CommonMatch(testInterp(), &handle, f, &width, &height, &h), 1);
    EXPECT_STREQ(h.magic, "RAW");
    EXPECT_EQ(h.width, 5);
    EXPECT_EQ(h.height, 6);
    EXPECT_EQ(h.numChannels, 4);
    EXPECT_EQ(h.byteOrder, ORDER_MOTOROLA);
    EXPECT_EQ(h.scanOrder, SCAN_BOTTOM_UP);
    EXPECT_EQ(h.pixelType, PIXEL_FLOAT);
    release(f);
    Tcl_DecrRefCount(empty);
    resetResult();
}

TEST(Match, Base64TextThroughTheStringCallback) {
    // The object holds base64 text, not bytes, with a line feed in the middle of it that the
    // reader has to step over. The null format leaves the options at their defaults, so the size
    // comes from the header in the text.
    Tcl_Obj *data = Tcl_NewStringObj(
            "TWFnaWM9UkFXCldpZHRoPTMKSGVpZ2h0PTIKTnVtQ2hhbj0xCkJ5dGVPcmRlcj1J\n"
            "bnRlbApTY2FuT3JkZXI9VG9wRG93bgpQaXhlbFR5cGU9Ynl0ZQo=", -1);
    Tcl_IncrRefCount(data);
    int width = kUnset, height = kUnset;
    resetResult();
    EXPECT_EQ(ObjMatch(data, nullptr, &width, &height, testInterp()), 1) << resultText();
    EXPECT_EQ(width, 3);
    EXPECT_EQ(height, 2);
    Tcl_DecrRefCount(data);
    resetResult();
}
