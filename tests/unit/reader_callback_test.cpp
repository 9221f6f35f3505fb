/*
 * reader_callback_test.cpp --
 *
 *	The read callbacks called directly, as Tk calls them, for what Tk's
 *	own argument checks never let through: headers that fail at read
 *	time, regions on and off the image, failing photo puts and failing
 *	allocations.
 */

#include <string>
#include <vector>

#include "tk_env.h"

#include "base_api.h"
#include "callbacks.h"

extern "C" const TclStubs *tclStubsPtr;

namespace {

/* A byte image w x h whose pixel (x, y) is 10 y + x. */
std::string numbered(int w, int h) {
    std::string s = rawHeader(w, h, 1, "byte");
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) s += static_cast<char>(10 * y + x);
    }
    return s;
}

struct Photo : TestPhoto {
    int width() const { int w, h; Tk_PhotoGetSize(handle, &w, &h); return w; }
    int height() const { int w, h; Tk_PhotoGetSize(handle, &w, &h); return h; }
    int grey(int x, int y) const {
        Tk_PhotoImageBlock b;
        Tk_PhotoGetImage(handle, &b);
        return b.pixelPtr[y * b.pitch + x * b.pixelSize + b.offset[0]];
    }
};

struct Read {
    int rc;
    std::string result;
};

/* Writes data to path and opens it as a binary channel; null when it cannot. */
Tcl_Channel openDataFile(const std::string &path, const std::string &data) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return nullptr;
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    Tcl_Channel chan = Tcl_OpenFileChannel(testInterp(), path.c_str(), "r", 0);
    if (chan != nullptr) Tcl_SetChannelOption(nullptr, chan, "-translation", "binary");
    return chan;
}

/*
 * ObjRead of the bytes with the format text and Tk's region arguments,
 * the result holding prior before the call.
 */
Read objRead(const std::string &data, const char *format, Photo &photo,
        int destX, int destY, int width, int height, int srcX, int srcY,
        const char *prior = "", bool asText = false) {
    Tcl_Obj *dataObj = asText ? Tcl_NewStringObj(data.c_str(), -1)
            : Tcl_NewByteArrayObj(reinterpret_cast<const unsigned char *>(data.data()),
                    static_cast<int>(data.size()));
    Tcl_Obj *formatObj = Tcl_NewStringObj(format, -1);
    Tcl_IncrRefCount(dataObj);
    Tcl_IncrRefCount(formatObj);
    resetResult();
    Tcl_AppendResult(testInterp(), prior, (char *)nullptr);
    int rc = ObjRead(testInterp(), dataObj, formatObj, photo.handle, destX,
            destY, width, height, srcX, srcY);
    Read r{rc, resultText()};
    Tcl_DecrRefCount(dataObj);
    Tcl_DecrRefCount(formatObj);
    resetResult();
    return r;
}

TEST(ReaderCallback, HeaderFailingAtReadTimeIsAnError) {
    struct Case {
        std::string data;
        const char *message;
    };
    const Case cases[] = {
        {"Magic=RAX\n", "Invalid value for header field Magic:Must be \"RAW\"\n"},
        {"Magic=RAW\nWidth=4\nHeight=4\n",
            "RAW handler: Error reading header line ()\n"
            "Unable to parse header field NumChan\n"},
        {"", "RAW handler: Error reading header line ()\n"
            "Unable to parse header field Magic\n"},
    };
    for (const Case &c : cases) {
        Photo photo;
        Read r = objRead(c.data, "raw", photo, 0, 0, 4, 4, 0, 0);
        EXPECT_EQ(r.rc, TCL_ERROR) << c.message;
        EXPECT_EQ(r.result, c.message);
        EXPECT_EQ(photo.width(), 0) << "the photo stays as it was";
    }
}

/*
 * Tk calls the read after the match, which leaves an option message in the
 * result: a failing read reports on a result of its own, a read that
 * succeeds leaves the result as it found it.
 */
TEST(ReaderCallback, ReadsReportOnAResultOfTheirOwn) {
    struct Case {
        std::string data;
        const char *format;
        int rc;
        const char *result;
    };
    const char prior[] = "invalid pixel type \"doubl\": should be float, short or byte";
    const Case cases[] = {
        {numbered(2, 2), "raw -pixeltype doubl", TCL_ERROR, prior},
        {numbered(2, 2), "raw -verbose yes", TCL_ERROR,
            "invalid verbose mode \"yes\": should be 1 or 0, on or off, true or false"},
        {numbered(2, 2), "raw -useheader 0 -nchan 5", TCL_ERROR,
            "invalid number of channels \"5\": should be 1, 2, 3 or 4"},
        {"Magic=RAX\n", "raw", TCL_ERROR,
            "Invalid value for header field Magic:Must be \"RAW\"\n"},
        {numbered(2, 2), "raw", TCL_OK, prior},
    };
    for (const Case &c : cases) {
        Photo photo;
        Read r = objRead(c.data, c.format, photo, 0, 0, 2, 2, 0, 0, prior);
        EXPECT_EQ(r.rc, c.rc) << c.format;
        EXPECT_EQ(r.result, c.result) << c.format;
    }
}

TEST(ReaderCallback, RegionIsClippedToTheImage) {
    struct Case {
        int destX, destY, width, height, srcX, srcY;
        int photoW, photoH; /* 0 x 0: nothing done */
        int firstPixel;     /* grey at (destX, destY), -1: none */
    };
    const Case cases[] = {
        {0, 0, 10, 3, 4, 0, 6, 3, 4},    /* past the right edge: 6 wide */
        {2, 1, 3, 10, 0, 8, 5, 3, 80},   /* past the bottom: 2 rows */
        {0, 0, 3, 3, 10, 0, 0, 0, -1},   /* srcX at the width */
        {0, 0, 3, 3, 0, 10, 0, 0, -1},   /* srcY at the height */
        {0, 0, 0, 3, 0, 0, 0, 0, -1},    /* zero width */
        {0, 0, 3, 0, 0, 0, 0, 0, -1},    /* zero height */
        {0, 0, 3, 3, 20, 20, 0, 0, -1},  /* wholly outside */
        {0, 0, 2147483647, 2147483647, 9, 9, 1, 1, 99}, /* sums overflow int */
    };
    for (const Case &c : cases) {
        Photo photo;
        Read r = objRead(numbered(10, 10), "raw", photo, c.destX, c.destY,
                c.width, c.height, c.srcX, c.srcY);
        ASSERT_EQ(r.rc, TCL_OK) << r.result;
        EXPECT_EQ(photo.width(), c.photoW) << c.srcX << "," << c.srcY;
        EXPECT_EQ(photo.height(), c.photoH) << c.srcX << "," << c.srcY;
        if (c.firstPixel >= 0) {
            EXPECT_EQ(photo.grey(c.destX, c.destY), c.firstPixel);
        }
    }
}

TEST(ReaderCallback, NegativeOffsetsAreRefused) {
    Photo photo;
    Read r = objRead(numbered(4, 4), "raw", photo, 0, 0, 4, 4, -1, 0);
    EXPECT_EQ(r.rc, TCL_ERROR);
    EXPECT_EQ(r.result, "invalid region for \"InlineData\": offsets must not be negative");
    EXPECT_EQ(photo.width(), 0);
}

TEST(ReaderCallback, HeaderlessChecksHoldForAnEmptyRegion) {
    Photo photo;
    Read r = objRead("", "raw -useheader 0 -nchan 0", photo, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(r.rc, TCL_ERROR);
    EXPECT_EQ(r.result, "invalid number of channels \"0\": should be 1, 2, 3 or 4");
    r = objRead("", "raw -useheader 0 -width -3", photo, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(r.result, "invalid width \"-3\": should be greater than zero");
}

TEST(ReaderCallback, SizesBeyondOneBufferAreRefused) {
    struct Case {
        std::string data;
        const char *format;
        const char *message;
    };
    std::vector<Case> cases = {
        {rawHeader(2147483647, 2147483647, 3, "float"), "raw",
            "cannot read \"InlineData\": an image of 2147483647 x 2147483647 "
            "pixels with 3 channels is too large"},
        {"", "raw -useheader 0 -width 2147483647 -height 1 -nchan 4",
            "cannot read \"InlineData\": an image of 2147483647 x 1 pixels "
            "with 4 channels is too large"},
    };
#if TCL_MAJOR_VERSION < 9
    /* 5e9 bytes: beyond the largest request Tcl 8.6's allocator takes. */
    cases.push_back({rawHeader(50000, 50000, 1, "short"), "raw",
            "cannot read \"InlineData\": an image of 50000 x 50000 pixels "
            "with 1 channel is too large"});
#endif
    for (const Case &c : cases) {
        Photo photo;
        Read r = objRead(c.data, c.format, photo, 0, 0, 2147483647,
                2147483647, 0, 0);
        EXPECT_EQ(r.rc, TCL_ERROR);
        EXPECT_EQ(r.result, c.message);
        EXPECT_EQ(photo.width(), 0) << "refused before the photo grows";
    }
}

/* A base stub table whose photo put fails as Tk does, with a message. */
int failingPut(Tcl_Interp *interp, Tk_PhotoHandle, Tk_PhotoImageBlock *, int,
        int, int, int, int) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj("put refused", -1));
    return TCL_ERROR;
}

TEST(ReaderCallback, FailingPutIsAnError) {
    const char *formats[] = {"raw", "raw -min 0 -max 1", "raw -gamma 2"};
    std::string floats = rawHeader(3, 2, 1, "float") + std::string(24, '\0');
    const QuorixStubs *saved = quorixStubsPtr;
    QuorixStubs failing = *saved;
    failing.putPhotoBlock = failingPut;
    for (const char *format : formats) {
        for (const std::string &data : {numbered(3, 2), floats}) {
            Photo photo;
            quorixStubsPtr = &failing;
            Read r = objRead(data, format, photo, 0, 0, 3, 2, 0, 0);
            quorixStubsPtr = saved;
            EXPECT_EQ(r.rc, TCL_ERROR) << format;
            EXPECT_EQ(r.result, "put refused") << format;
        }
    }
}

/*
 * Over a base library 1.3 whose table has the slots added since the first
 * ones empty (headerless string data, coming back to a place, bytes taken
 * where they lie), data is read as it was before them.
 */
TEST(ReaderCallback, BaseTableWithoutItsAddedSlotsReadsAsBefore) {
    struct Case {
        std::string data;
        const char *format;
        bool asText;
    };
    /* 0, 1, 2 and 3 as little-endian floats, the byte order both reads take */
    const std::string floats("\0\0\0\0" "\0\0\x80\x3f" "\0\0\0\x40" "\0\0\x40\x40", 16);
    const char *headerless = "raw -useheader 0 -width 2 -height 2";
    const Case cases[] = {
        {std::string("\x00\x40\x80\xff", 4), headerless, false},
        {"AECA/w==", headerless, true},
        {floats, "raw -useheader 0 -width 2 -height 2 -pixeltype float -byteorder Intel", false},
        {rawHeader(2, 2, 1, "float") + floats, "raw", false},
    };
    const int expected[2][4] = {{0, 64, 128, 255}, {0, 85, 170, 255}};
    const QuorixStubs *saved = quorixStubsPtr;
    QuorixStubs first = *saved;
    first.initHeaderlessReader = nullptr;
    first.tellHandle = nullptr;
    first.seekHandle = nullptr;
    first.takeBytes = nullptr;
    first.mapWindow = nullptr;
    first.unmapWindow = nullptr;
    first.windowHeld = nullptr;
    int i = 0;
    for (const Case &c : cases) {
        Photo photo;
        quorixStubsPtr = &first;
        Read r = objRead(c.data, c.format, photo, 0, 0, 2, 2, 0, 0, "", c.asText);
        quorixStubsPtr = saved;
        EXPECT_EQ(r.rc, TCL_OK) << c.format << ": " << r.result;
        for (int p = 0; p < 4; p++) {
            EXPECT_EQ(photo.grey(p % 2, p / 2), expected[i >= 2][p]) << c.format << " pixel " << p;
        }
        i++;
    }
    /* a measured read of a file: read once and held, as before the slots */
    std::string path = testing::TempDir() + "reader_first_table.raw";
    Tcl_Channel chan = openDataFile(path, rawHeader(2, 2, 1, "float") + floats);
    ASSERT_NE(chan, nullptr);
    Photo photo;
    Tcl_Obj *format = Tcl_NewStringObj("raw", -1);
    Tcl_IncrRefCount(format);
    quorixStubsPtr = &first;
    int rc = ChnRead(testInterp(), chan, path.c_str(), format, photo.handle, 0, 0, 2, 2, 0, 0);
    quorixStubsPtr = saved;
    EXPECT_EQ(rc, TCL_OK) << resultText();
    for (int p = 0; p < 4; p++) EXPECT_EQ(photo.grey(p % 2, p / 2), expected[1][p]) << p;
    Tcl_DecrRefCount(format);
    Tcl_Close(nullptr, chan);
    std::remove(path.c_str());
}

TEST(ReaderCallback, PhotoThatCannotGrowIsAnError) {
    Photo photo;
    Read r = objRead(rawHeader(2147483647, 2147483647, 1, "byte"), "raw", photo,
            0, 0, 2147483647, 2147483647, 0, 0);
    EXPECT_EQ(r.rc, TCL_ERROR);
    EXPECT_EQ(r.result, "not enough free memory for image buffer");
}

/* Tcl's allocator, refusing every request (Tcl 9 takes size_t sizes). */
#if TCL_MAJOR_VERSION >= 9
void *noAlloc(std::size_t) { return nullptr; }
void *noRealloc(void *, std::size_t) { return nullptr; }
#else
char *noAlloc(unsigned int) { return nullptr; }
char *noRealloc(char *, unsigned int) { return nullptr; }
#endif

TEST(ReaderCallback, FailedAllocationIsAnError) {
    const char *formats[] = {"raw", "raw -nomap 1"};
    const TclStubs *saved = tclStubsPtr;
    TclStubs failing = *saved;
    failing.tcl_AttemptAlloc = noAlloc;
    failing.tcl_AttemptRealloc = noRealloc;
    for (const char *format : formats) {
        Photo photo;
        tclStubsPtr = &failing;
        Read r = objRead(rawHeader(2, 2, 1, "short") + std::string(8, '\0'),
                format, photo, 0, 0, 2, 2, 0, 0);
        tclStubsPtr = saved;
        EXPECT_EQ(r.rc, TCL_ERROR) << format;
        EXPECT_EQ(r.result, "not enough memory to read \"InlineData\"") << format;
    }
}

TEST(ReaderCallback, ChannelReadStopsAtTheEndOfTheImage) {
    std::string path = testing::TempDir() + "reader_chan.raw";
    Tcl_Channel chan = openDataFile(path, numbered(3, 2) + "TRAILER");
    ASSERT_NE(chan, nullptr);
    Photo photo;
    Tcl_Obj *format = Tcl_NewStringObj("raw", -1);
    Tcl_IncrRefCount(format);
    int rc = ChnRead(testInterp(), chan, path.c_str(), format, photo.handle,
            0, 0, 3, 2, 0, 0);
    EXPECT_EQ(rc, TCL_OK);
    char rest[16] = {0};
    EXPECT_EQ(Tcl_Read(chan, rest, 7), 7);
    EXPECT_STREQ(rest, "TRAILER");
    EXPECT_EQ(photo.grey(2, 1), 12);
    Tcl_DecrRefCount(format);
    Tcl_Close(nullptr, chan);
    std::remove(path.c_str());
}

} // namespace
