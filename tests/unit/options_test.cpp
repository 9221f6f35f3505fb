/*
 * options_test.cpp --
 *
 *	The format option parser (names, values, messages and the record after
 *	a failure) and the verbose image report.
 */

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "tk_env.h"

#include "options.h"

namespace {

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// The tests expect the parser's default byte order to be the host's own, so these two constants
// follow the machine the test is compiled for. The name is what the report prints on its "Host
// byte order" line.
const std::int32_t kHostOrder = ORDER_INTEL;
const char *const kHostOrderName = "Intel";
#else
const std::int32_t kHostOrder = ORDER_MOTOROLA;
const char *const kHostOrderName = "Motorola";
#endif

// What the parser must store when no option is given. The success cases start from this record and
// change only the fields their options name, so a new option or a changed default must be entered
// here too.
FormatOptions defaults() {
    FormatOptions o;
    o.width = 128;
    o.height = 128;
    o.nchan = 1;
    o.scanOrder = SCAN_TOP_DOWN;
    o.byteOrder = kHostOrder;
    o.pixelType = PIXEL_BYTE;
    o.minVal = 0.0f;
    o.maxVal = 0.0f;
    o.gamma = 1.0f;
    o.nomap = 0;
    o.verbose = 0;
    o.useHeader = 1;
    return o;
}

/* A record whose every field differs from anything the parser can store. */
FormatOptions sentinel() {
    FormatOptions o;
    o.width = o.height = o.nchan = -777;
    o.scanOrder = o.byteOrder = o.pixelType = -777;
    o.minVal = o.maxVal = o.gamma = -777.0f;
    // The flags are 0 or 1 after a parse, so 0x55 marks one that was never written.
    o.nomap = o.verbose = o.useHeader = 0x55;
    return o;
}

/* Names of the fields in which a and b differ, in record order. */
std::string differing(const FormatOptions &a, const FormatOptions &b) {
    // The comparison is exact, for floats as well. The names come out in the order of the checks
    // below, separated by single blanks, so expected lists elsewhere must be spelled in that same
    // order, whatever order the parser writes in.
    std::string out;
    auto note = [&out](bool differs, const char *name) {
        if (!differs) return;
        if (!out.empty()) out += ' ';
        out += name;
    };
    note(a.width != b.width, "width");
    note(a.height != b.height, "height");
    note(a.nchan != b.nchan, "nchan");
    note(a.scanOrder != b.scanOrder, "scanOrder");
    note(a.byteOrder != b.byteOrder, "byteOrder");
    note(a.pixelType != b.pixelType, "pixelType");
    note(a.minVal != b.minVal, "minVal");
    note(a.maxVal != b.maxVal, "maxVal");
    note(a.gamma != b.gamma, "gamma");
    note(a.nomap != b.nomap, "nomap");
    note(a.verbose != b.verbose, "verbose");
    note(a.useHeader != b.useHeader, "useHeader");
    return out;
}

// What one parse left behind: the return code, a copy of the interpreter's result text and the
// option record, whether or not the parse succeeded.
struct Parsed {
    int rc;
    std::string result;
    FormatOptions opts;
};

/* Parses the format given as list text (null: no format object). */
Parsed parse(const char *formatText, const char *priorResult = "") {
    // The record starts out as the sentinel, so a field the parser leaves alone stays recognisable
    // after a failure.
    Parsed p{0, "", sentinel()};
    Tcl_Obj *format = nullptr;
    if (formatText != nullptr) {
        format = Tcl_NewStringObj(formatText, -1);
        // The test holds its own reference for the whole call and drops it only after the result
        // has been copied.
        Tcl_IncrRefCount(format);
    }
    resetResult();
    // The earlier text goes in after the reset and before the parse, so the result shows whether
    // the parser appends to it or replaces it.
    Tcl_AppendResult(testInterp(), priorResult, (char *)nullptr);
    p.rc = ParseFormatOpts(testInterp(), format, &p.opts);
    p.result = resultText();
    resetResult();
    if (format != nullptr) Tcl_DecrRefCount(format);
    return p;
}

// The tail shared by the "bad" and "ambiguous" messages. It lists every option in a fixed order,
// so adding, renaming or reordering an option changes this text.
const char kNames[] = "-verbose, -width, -height, -nchan, -byteorder, "
        "-scanorder, -pixeltype, -min, -max, -gamma, -useheader, or -nomap";

} // namespace

TEST(Options, ValuesThatParse) {
    struct Case {
        const char *format;
        void (*adjust)(FormatOptions &);
    };
    // Names may be cut to a unique prefix: -w is enough for -width, but -min and -max need -mi and
    // -ma. Keyword values may be shortened too: "o" counts as on, while "of" can only be off. When
    // an option is repeated the last value counts, and an earlier bad one is not even checked, as
    // "-verbose bad -verbose 1" shows.
    const Case cases[] = {
        {nullptr, [](FormatOptions &) {}},
        {"raw", [](FormatOptions &) {}},
        {"raw -w 300", [](FormatOptions &o) { o.width = 300; }},
        {"raw -mi 5", [](FormatOptions &o) { o.minVal = 5.0f; }},
        {"raw -ma 2.5e1 -g 2.2", [](FormatOptions &o) {
             o.maxVal = 25.0f;
             // The parser's double is rounded to float when stored, so the expected value takes
             // the same rounding; comparing with the double 2.2 would differ.
             o.gamma = static_cast<float>(2.2);
         }},
        {"raw -width abc -height 12.7 -nchan { 3x}", [](FormatOptions &o) {
             // Numbers are read as far as they go: "abc" has no digits and gives 0, "12.7" stops
             // at the point and gives 12, and " 3x" skips the blank and gives 3. None of these is
             // an error to the parser.
             o.width = 0;
             o.height = 12;
             o.nchan = 3;
         }},
        {"raw -width -4 -height +9 -gamma 2x", [](FormatOptions &o) {
             // The parser stores a negative size without complaint; a range check has to come from
             // whoever uses the record.
             o.width = -4;
             o.height = 9;
             o.gamma = 2.0f;
         }},
        /* Beyond 32 bits a number saturates instead of wrapping. */
        {"raw -width 99999999999 -height -99999999999", [](FormatOptions &o) {
             o.width = std::numeric_limits<std::int32_t>::max();
             o.height = std::numeric_limits<std::int32_t>::min();
         }},
        {"raw -width 2147483647 -height -2147483648", [](FormatOptions &o) {
             // Both ends of the 32-bit range are themselves valid values. The lower one is taken
             // from numeric_limits because C++ has no negative literals: 2147483648 would be read
             // first, and it does not fit 32 bits.
             o.width = 2147483647;
             o.height = std::numeric_limits<std::int32_t>::min();
         }},
        {"raw -verbose o", [](FormatOptions &o) { o.verbose = 1; }},
        {"raw -verbose of", [](FormatOptions &o) { o.verbose = 0; }},
        {"raw -verbose t", [](FormatOptions &o) { o.verbose = 1; }},
        {"raw -verbose f", [](FormatOptions &o) { o.verbose = 0; }},
        {"raw -verbose {}", [](FormatOptions &o) { o.verbose = 1; }},
        {"raw -verbose true -nomap on", [](FormatOptions &o) {
             o.verbose = 1;
             o.nomap = 1;
         }},
        {"raw -useheader off", [](FormatOptions &o) { o.useHeader = 0; }},
        {"raw -u fa", [](FormatOptions &o) { o.useHeader = 0; }},
        {"raw -verbose bad -verbose 1", [](FormatOptions &o) { o.verbose = 1; }},
        {"raw -pixeltype {}", [](FormatOptions &o) { o.pixelType = PIXEL_FLOAT; }},
        {"raw -pixeltype s", [](FormatOptions &o) { o.pixelType = PIXEL_SHORT; }},
        {"raw -p byte", [](FormatOptions &o) { o.pixelType = PIXEL_BYTE; }},
        {"raw -byteorder M", [](FormatOptions &o) { o.byteOrder = ORDER_MOTOROLA; }},
        {"raw -byteorder Intel", [](FormatOptions &o) { o.byteOrder = ORDER_INTEL; }},
        {"raw -byteorder {}", [](FormatOptions &o) { o.byteOrder = ORDER_INTEL; }},
        {"raw -scanorder B", [](FormatOptions &o) { o.scanOrder = SCAN_BOTTOM_UP; }},
        {"raw -s TopDown", [](FormatOptions &o) { o.scanOrder = SCAN_TOP_DOWN; }},
        /* The format name itself is never looked at. */
        {"anything -nchan 3", [](FormatOptions &o) { o.nchan = 3; }},
    };
    for (const Case &c : cases) {
        const char *name = c.format ? c.format : "(no format object)";
        Parsed p = parse(c.format);
        ASSERT_EQ(p.rc, TCL_OK) << name << ": " << p.result;
        EXPECT_EQ(p.result, "") << name;
        // The expected record is built afresh for each case, so an adjustment cannot leak into the
        // next one. An empty list of differences means that all twelve fields agree.
        FormatOptions expect = defaults();
        c.adjust(expect);
        EXPECT_EQ(differing(p.opts, expect), "") << name;
    }
}

TEST(Options, FailuresAndTheRecordLeftBehind) {
    struct Case {
        const char *format;
        std::string message;
        const char *written; /* fields written before the failure */
    };
    // The six numeric fields are stored before the first keyword is checked, even when the format
    // does not name them. The keywords then follow in a fixed order: byteorder, verbose,
    // useheader, nomap, scanorder, pixeltype. A bad -nomap therefore leaves the numbers,
    // byteOrder, verbose and useHeader written, and nomap, scanOrder and pixelType untouched.
    const char numbers[] = "width height nchan minVal maxVal gamma";
    // Failures in the list syntax, an option name or a missing value are found before anything is
    // stored, hence their empty lists. A bad keyword value is found only later, when part of the
    // record is already written.
    const Case cases[] = {
        {"raw {-width", "unmatched open brace in list", ""},
        {"raw -x 1", std::string("bad format option \"-x\": must be ") + kNames, ""},
        {"raw -m 1", std::string("ambiguous format option \"-m\": must be ") + kNames, ""},
        {"raw -n 1", std::string("ambiguous format option \"-n\": must be ") + kNames, ""},
        {"raw - 1", std::string("ambiguous format option \"-\": must be ") + kNames, ""},
        {"raw -width", "No value for option \"-width\"", ""},
        {"raw -height 5 -wid", "No value for option \"-wid\"", ""},
        /* The last word is looked up before its value is missed. */
        {"raw -width 5 -bogus", std::string("bad format option \"-bogus\": must be ") + kNames, ""},
        /* A bad name is found even after a bad keyword value. */
        {"raw -pixeltype x -bogus 1", std::string("bad format option \"-bogus\": must be ") + kNames, ""},
        {"raw -byteorder intel", "Invalid byteorder mode \"intel\": Should be Intel or Motorola", numbers},
        {"raw -byteorder Intelx", "Invalid byteorder mode \"Intelx\": Should be Intel or Motorola", numbers},
        {"raw -verbose yes", "invalid verbose mode \"yes\": should be 1 or 0, on or off, true or false",
         "width height nchan byteOrder minVal maxVal gamma"},
        {"raw -verbose TRUE", "invalid verbose mode \"TRUE\": should be 1 or 0, on or off, true or false",
         "width height nchan byteOrder minVal maxVal gamma"},
        {"raw -verbose 10", "invalid verbose mode \"10\": should be 1 or 0, on or off, true or false",
         "width height nchan byteOrder minVal maxVal gamma"},
        {"raw -useheader no", "invalid useheader mode \"no\": should be 1 or 0, on or off, true or false",
         "width height nchan byteOrder minVal maxVal gamma verbose"},
        {"raw -nomap 2", "invalid nomap mode \"2\": should be 1 or 0, on or off, true or false",
         "width height nchan byteOrder minVal maxVal gamma verbose useHeader"},
        {"raw -scanorder b", "invalid scanline order \"b\": should be TopDown or BottomUp",
         "width height nchan byteOrder minVal maxVal gamma nomap verbose useHeader"},
        {"raw -pixeltype bytes", "invalid pixel type \"bytes\": should be float, short or byte",
         "width height nchan scanOrder byteOrder minVal maxVal gamma nomap verbose useHeader"},
        /* Of several bad values the first in the fixed order is reported. */
        {"raw -pixeltype x -byteorder y -verbose z",
         "Invalid byteorder mode \"y\": Should be Intel or Motorola", numbers},
    };
    for (const Case &c : cases) {
        Parsed p = parse(c.format);
        EXPECT_EQ(p.rc, TCL_ERROR) << c.format;
        EXPECT_EQ(p.result, c.message) << c.format;
        // Compared with the sentinel, the fields that differ are exactly those the parser wrote
        // before it gave up.
        EXPECT_EQ(differing(p.opts, sentinel()), c.written) << c.format;
    }
}

TEST(Options, MessagesAreAppendedWithAnErrorCode) {
    // The message joins the earlier text directly, with no separator or newline added by the
    // parser.
    Parsed p = parse("raw -pixeltype q", "earlier text|");
    EXPECT_EQ(p.result,
            "earlier text|invalid pixel type \"q\": should be float, short or byte");
    p = parse("raw -wid", "earlier|");
    EXPECT_EQ(p.result, "earlier|No value for option \"-wid\"");

    Tcl_Obj *format = Tcl_NewStringObj("raw -nomap x", -1);
    Tcl_IncrRefCount(format);
    resetResult();
    FormatOptions o;
    // Called directly rather than through parse(), which resets the interpreter before it returns;
    // the error code has to be read before that.
    ASSERT_EQ(ParseFormatOpts(testInterp(), format, &o), TCL_ERROR);
    EXPECT_EQ(errorCode(), "QUORIX RAW OPTION -nomap");
    Tcl_DecrRefCount(format);
    resetResult();
}

TEST(Options, ScanInt32) {
    struct Case {
        const char *text;
        bool digits;
        std::int32_t value;
        bool inRange;
    };
    // Leading zeros do not count towards the size, so 22 characters can still mean 42. Out of
    // range, the value is held at the nearer limit and inRange is false: 2147483648 gives
    // 2147483647. Text without digits gives 0 and counts as in range, so only the return value
    // tells it from a real "0"; a sign must be followed at once by a digit.
    const Case cases[] = {
        {"640", true, 640, true},
        {" \t\r640px", true, 640, true},
        {"+12", true, 12, true},
        {"-5", true, -5, true},
        {"0000000000000000000042", true, 42, true},
        {"2147483647", true, 2147483647, true},
        {"-2147483648", true, std::numeric_limits<std::int32_t>::min(), true},
        {"2147483648", true, 2147483647, false},
        {"-2147483649", true, std::numeric_limits<std::int32_t>::min(), false},
        {"99999999999999999999999", true, 2147483647, false},
        {"", false, 0, true},
        {"abc", false, 0, true},
        {"-", false, 0, true},
        {"- 5", false, 0, true},
        {"+-5", false, 0, true},
    };
    for (const Case &c : cases) {
        // Both outputs start with values that no case expects, 99 and the opposite of the expected
        // flag, so an output left unwritten fails the test.
        std::int32_t value = 99;
        bool inRange = !c.inRange;
        EXPECT_EQ(scanInt32(c.text, &value, &inRange), c.digits) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
        EXPECT_EQ(inRange, c.inRange) << c.text;
    }
}

namespace {

/* Runs printImgInfo with the standard output channel sent to a file. */
std::string report(const RawHeader &h, const FormatOptions &o,
        const char *fileName, const char *message) {
    std::string path = ::testing::TempDir() + "quorix_report.txt";
    Tcl_Channel saved = Tcl_GetStdChannel(TCL_STDOUT);
    Tcl_Channel file = Tcl_OpenFileChannel(nullptr, path.c_str(), "w", 0644);
    EXPECT_NE(file, nullptr);
    // Returning here is harmless to later tests, since standard output has not been redirected
    // yet.
    if (file == nullptr) return "";
    /* the lines as written: Windows' channels end them with CR LF */
    Tcl_SetChannelOption(nullptr, file, "-translation", "lf");
    Tcl_SetStdChannel(file, TCL_STDOUT);
    printImgInfo(&h, &o, fileName, message);
    // Standard output is put back before the file channel is closed, so it never refers to a
    // closed channel.
    Tcl_SetStdChannel(saved, TCL_STDOUT);
    /* Everything must have been flushed before the channel is closed. */
    std::ifstream before(path, std::ios::binary);
    std::ostringstream text;
    text << before.rdbuf();
    // Closing flushes whatever is still buffered, so a close before the read above would hide a
    // missing flush in printImgInfo.
    Tcl_Close(nullptr, file);
    std::remove(path.c_str());
    return text.str();
}

} // namespace

TEST(Report, TheTenLines) {
    RawHeader h = defaultRawHeader();
    h.width = 640;
    h.height = 480;
    h.numChannels = 3;
    h.pixelType = PIXEL_FLOAT;
    // The gamma and map values come from the options, while size, channels and pixel type come
    // from the header.
    FormatOptions o = parse("raw -gamma 2.2 -min -1.5 -max 1e3").opts;
    EXPECT_EQ(report(h, o, "/tmp/pic.raw", "Reading image:"),
            std::string("Reading image: /tmp/pic.raw\n"
            "\tSize in pixel    : 640 x 480\n"
            "\tNo. of channels  : 3\n"
            "\tPixel type       : float\n"
            "\tVertical encoding: TopDown\n"
            "\tGamma correction : 2.200000\n"
            "\tMinimum map value: -1.500000\n"
            "\tMaximum map value: 1000.000000\n"
            "\tHost byte order  : ") + kHostOrderName + "\n"
            "\tFile byte order  : Intel\n");

    h = defaultRawHeader();
    // Values outside the known constants: an unknown pixel type is named as such, while any of the
    // other two that is not the first choice prints as the second, here BottomUp and Motorola. The
    // options still say TopDown, which shows that the line is taken from the header.
    h.pixelType = 7;
    h.scanOrder = 5;
    h.byteOrder = 9;
    o = defaults();
    // Close to the largest float. Printed with six decimals it takes 39 digits before the point,
    // 46 characters in all.
    o.gamma = 3.0e38f;
    std::string text = report(h, o, "InlineData", "Saving image:");
    // Without any newline, find() gives npos, adding 1 wraps to 0 and the substring is empty, so
    // the comparison fails as it should.
    EXPECT_EQ(text.substr(0, text.find('\n') + 1), "Saving image: InlineData\n");
    EXPECT_NE(text.find("\tPixel type       : Unknown\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\tVertical encoding: BottomUp\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\tFile byte order  : Motorola\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\tMinimum map value: 0.000000\n\tMaximum map value: 0.000000\n"),
            std::string::npos) << text;
    /* The widest number there is prints whole. */
    EXPECT_NE(text.find("\tGamma correction : 300000000549775575777803994281145270272.000000\n"),
            std::string::npos) << text;
}

TEST(Report, LongFileNamePrintsWhole) {
    // With the ending added below, the name has 5008 characters, and both its end and the nine
    // lines after it must survive.
    std::string name(5000, 'n');
    name += "/end.raw";
    std::string text = report(defaultRawHeader(), defaults(), name.c_str(), "Reading image:");
    EXPECT_EQ(text.substr(0, text.find('\n') + 1), "Reading image: " + name + "\n");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 10);
}

TEST(Report, NoStandardOutputChannel) {
    Tcl_Channel saved = Tcl_GetStdChannel(TCL_STDOUT);
    // With a null channel set explicitly, Tcl does not open a standard output again on the next
    // request; the assertion below confirms it.
    Tcl_SetStdChannel(nullptr, TCL_STDOUT);
    ASSERT_EQ(Tcl_GetStdChannel(TCL_STDOUT), nullptr);
    resetResult();
    // Text already in the result shows that a report with nowhere to go neither clears it nor adds
    // an error message.
    Tcl_AppendResult(testInterp(), "kept", (char *)nullptr);
    RawHeader h = defaultRawHeader();
    FormatOptions o = defaults();
    printImgInfo(&h, &o, "f.raw", "Reading image:");
    EXPECT_EQ(resultText(), "kept");
    Tcl_SetStdChannel(saved, TCL_STDOUT);
    resetResult();
}
