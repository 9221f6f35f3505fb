/*
 * writer_test.cpp --
 *
 *	CommonWrite with hand-made photo blocks: the bytes for every channel
 *	count, row order and pixel layout, refused channel counts and sizes,
 *	short writes anywhere in the data, and the report only after success.
 *	The output goes to a memory channel that can be told to fail after a
 *	given number of bytes.
 */

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "tk_env.h"

#include "callbacks.h"

namespace {

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
const char *const kHostOrderName = "Intel";
#else
const char *const kHostOrderName = "Motorola";
#endif

/*
 * A write-only channel keeping its bytes in memory.  One chosen call of its
 * output procedure fails (the calls before and after it succeed), so that a
 * failure anywhere can be told from one that lasts.
 */
struct MemoryChannel {
    std::string bytes;
    int failingCall = -1;
    int calls = 0;
};

extern "C" int memClose(ClientData, Tcl_Interp *, int) { return 0; }

extern "C" int memInput(ClientData, char *, int, int *errorCodePtr) {
    *errorCodePtr = EINVAL;
    return -1;
}

extern "C" int memOutput(ClientData data, const char *buf, int toWrite,
        int *errorCodePtr) {
    auto *m = static_cast<MemoryChannel *>(data);
    if (m->calls++ == m->failingCall) {
        *errorCodePtr = ENOSPC;
        return -1;
    }
    m->bytes.append(buf, static_cast<std::size_t>(toWrite));
    return toWrite;
}

extern "C" void memWatch(ClientData, int) {}

extern "C" int memHandle(ClientData, int, ClientData *) { return TCL_ERROR; }

Tcl_ChannelType memoryChannelType = {
    "writer-test-memory", TCL_CHANNEL_VERSION_5, TCL_CLOSE2PROC, memInput,
    memOutput, nullptr, nullptr, nullptr, memWatch, memHandle, memClose,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

/*
 * An open memory channel, unbuffered so that every write reaches it and a
 * failure shows in the write that meets it.
 */
class Sink {
public:
    explicit Sink(int failingCall = -1) {
        mem_.failingCall = failingCall;
        static int serial = 0;
        std::string name = "writertest" + std::to_string(++serial);
        chan_ = Tcl_CreateChannel(&memoryChannelType, name.c_str(), &mem_,
                TCL_WRITABLE);
        Tcl_SetChannelOption(nullptr, chan_, "-translation", "binary");
        Tcl_SetChannelOption(nullptr, chan_, "-buffering", "none");
        initChannelHandle(&handle_, chan_);
    }
    ~Sink() { Tcl_Close(nullptr, chan_); }
    Sink(const Sink &) = delete;
    Sink &operator=(const Sink &) = delete;

    DataHandle *handle() { return &handle_; }
    Tcl_Channel channel() { return chan_; }
    const std::string &bytes() const { return mem_.bytes; }
    int calls() const { return mem_.calls; }

private:
    MemoryChannel mem_;
    Tcl_Channel chan_;
    DataHandle handle_{};
};

struct Pixel {
    unsigned char r, g, b, a;
};

/* A small image, stored in a photo block of a chosen pixel layout. */
struct Image {
    int width, height;
    std::vector<Pixel> pixels; /* top row first */

    const Pixel &at(int x, int y) const { return pixels[y * width + x]; }
};

/* Every component of every pixel is a different byte. */
Image testImage(int width, int height) {
    Image im{width, height, {}};
    for (int i = 0; i < width * height; ++i) {
        auto v = static_cast<unsigned char>(4 * i + 1);
        im.pixels.push_back({v, static_cast<unsigned char>(v + 1),
                static_cast<unsigned char>(v + 2),
                static_cast<unsigned char>(v + 3)});
    }
    return im;
}

struct Layout {
    const char *what;
    int pixelSize;
    int offset[4];
    int padding; /* bytes after each row */
};

class Block {
public:
    Block(const Image &im, const Layout &lay) {
        int pitch = im.width * lay.pixelSize + lay.padding;
        store_.assign(static_cast<std::size_t>(pitch) * im.height + 1, 0xEE);
        for (int y = 0; y < im.height; ++y) {
            for (int x = 0; x < im.width; ++x) {
                const Pixel &p = im.at(x, y);
                unsigned char *q = store_.data() + y * pitch + x * lay.pixelSize;
                const unsigned char c[4] = {p.r, p.g, p.b, p.a};
                for (int k = 0; k < 4; ++k) {
                    if (lay.offset[k] < lay.pixelSize) q[lay.offset[k]] = c[k];
                }
            }
        }
        block_.pixelPtr = store_.data();
        block_.width = im.width;
        block_.height = im.height;
        block_.pitch = pitch;
        block_.pixelSize = lay.pixelSize;
        std::memcpy(block_.offset, lay.offset, sizeof block_.offset);
    }
    Tk_PhotoImageBlock *get() { return &block_; }

private:
    std::vector<unsigned char> store_;
    Tk_PhotoImageBlock block_{};
};

/* The header of a byte write in the host's byte order. */
std::string header(int w, int h, int nchan, const char *scan = "TopDown") {
    return rawHeader(w, h, nchan, "byte", kHostOrderName, scan);
}

/* The samples a write should give: rows in file order, channels per pixel. */
std::string samples(const Image &im, int nchan, bool bottomUp,
        bool alphaIsRed = false) {
    std::string out;
    for (int i = 0; i < im.height; ++i) {
        int y = bottomUp ? im.height - 1 - i : i;
        for (int x = 0; x < im.width; ++x) {
            const Pixel &p = im.at(x, y);
            out += static_cast<char>(p.r);
            if (nchan == 1) continue;
            out += static_cast<char>(p.g);
            out += static_cast<char>(p.b);
            if (nchan == 4) out += static_cast<char>(alphaIsRed ? p.r : p.a);
        }
    }
    return out;
}

class FormatObj {
public:
    explicit FormatObj(const char *text) : obj_(Tcl_NewStringObj(text, -1)) {
        Tcl_IncrRefCount(obj_);
    }
    ~FormatObj() { Tcl_DecrRefCount(obj_); }
    FormatObj(const FormatObj &) = delete;
    FormatObj &operator=(const FormatObj &) = delete;
    Tcl_Obj *get() { return obj_; }

private:
    Tcl_Obj *obj_;
};

int write(Sink &sink, const char *format, Tk_PhotoImageBlock *block,
        const char *name = "out.raw") {
    FormatObj f(format);
    resetResult();
    return CommonWrite(testInterp(), name, f.get(), sink.handle(), block);
}

/* Sends the interpreter's standard output to a sink while it lives. */
class CapturedStdout {
public:
    CapturedStdout() : saved_(Tcl_GetStdChannel(TCL_STDOUT)) {
        Tcl_SetStdChannel(sink_.channel(), TCL_STDOUT);
    }
    ~CapturedStdout() {
        Tcl_SetStdChannel(saved_, TCL_STDOUT);
    }
    CapturedStdout(const CapturedStdout &) = delete;
    CapturedStdout &operator=(const CapturedStdout &) = delete;
    const std::string &text() const { return sink_.bytes(); }

private:
    Tcl_Channel saved_;
    Sink sink_;
};

const Layout kLayouts[] = {
    {"Tk's four-byte RGBA", 4, {0, 1, 2, 3}, 0},
    {"four-byte RGBA, padded rows", 4, {0, 1, 2, 3}, 7},
    {"four-byte BGRA", 4, {2, 1, 0, 3}, 0},
    {"four-byte ARGB (alpha taken after blue: none)", 4, {1, 2, 3, 0}, 0},
    {"three-byte RGB, no alpha", 3, {0, 1, 2, 3}, 0},
    {"six-byte pixels, gaps", 6, {1, 3, 4, 5}, 2},
};

} // namespace

/*
 * Every layout, channel count and row order, with widths that leave
 * pixels over after groups of four.
 */
TEST(Writer, BytesForEveryLayoutChannelCountAndRowOrder) {
    for (const Layout &lay : kLayouts) {
        for (int width : {1, 5, 8}) {
            Image im = testImage(width, 3);
            Block block(im, lay);
            /* Alpha is read after the later of red and blue, if there. */
            int after = std::max(lay.offset[0], lay.offset[2]) + 1;
            bool alphaIsRed = after >= lay.pixelSize;
            for (int nchan : {1, 3, 4}) {
                for (bool bottomUp : {false, true}) {
                    std::string fmt = "raw -nchan " + std::to_string(nchan)
                            + (bottomUp ? " -scanorder BottomUp" : "");
                    SCOPED_TRACE(std::string(lay.what) + ", width "
                            + std::to_string(width) + ", " + fmt);
                    Sink sink;
                    ASSERT_EQ(write(sink, fmt.c_str(), block.get()), TCL_OK)
                            << resultText();
                    EXPECT_EQ(sink.bytes(),
                            header(width, 3, nchan, bottomUp ? "BottomUp" : "TopDown")
                            + samples(im, nchan, bottomUp, alphaIsRed));
                }
            }
        }
    }
}

/* Rows over several bands of a write, and a band that ends inside them. */
TEST(Writer, RowsOverSeveralBandsComeInOrder) {
    Image im = testImage(700, 600);
    for (const Layout &lay : {kLayouts[0], kLayouts[1], kLayouts[2]}) {
        Block block(im, lay);
        for (int nchan : {1, 3, 4}) {
            for (bool bottomUp : {false, true}) {
                std::string fmt = "raw -nchan " + std::to_string(nchan)
                        + (bottomUp ? " -scanorder BottomUp" : "");
                SCOPED_TRACE(std::string(lay.what) + ", " + fmt);
                Sink sink;
                ASSERT_EQ(write(sink, fmt.c_str(), block.get()), TCL_OK)
                        << resultText();
                EXPECT_TRUE(sink.bytes()
                        == header(700, 600, nchan, bottomUp ? "BottomUp" : "TopDown")
                                + samples(im, nchan, bottomUp))
                        << "bytes differ";
            }
        }
    }
}

TEST(Writer, ThreeByteBlockWithFourChannelsRepeatsRed) {
    Image im = testImage(2, 1);
    Block block(im, kLayouts[4]);
    Sink sink;
    ASSERT_EQ(write(sink, "raw -nchan 4", block.get()), TCL_OK);
    const std::string data = sink.bytes().substr(header(2, 1, 4).size());
    EXPECT_EQ(data, std::string("\x01\x02\x03\x01\x05\x06\x07\x05", 8));
}

TEST(Writer, EmptyBlocksGiveTheHeaderAlone) {
    const Layout &lay = kLayouts[0];
    for (auto size : {std::pair<int, int>{3, 0}, {0, 2}, {0, 0}}) {
        Image im = testImage(size.first, size.second);
        Block block(im, lay);
        Sink sink;
        ASSERT_EQ(write(sink, "raw -nchan 3", block.get()), TCL_OK);
        EXPECT_EQ(sink.bytes(), header(size.first, size.second, 3));
    }
}

TEST(Writer, ChannelCountsOtherThanOneThreeOrFourAreRefusedBeforeWriting) {
    struct Case {
        const char *value;
        const char *named;
    } cases[] = {{"0", "0"}, {"2", "2"}, {"5", "5"}, {"-1", "-1"},
            {"abc", "0"}, {"99999999999", "2147483647"}};
    Image im = testImage(2, 2);
    Block block(im, kLayouts[0]);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        Sink sink;
        std::string fmt = std::string("raw -nchan ") + c.value;
        EXPECT_EQ(write(sink, fmt.c_str(), block.get()), TCL_ERROR);
        EXPECT_EQ(resultText(), std::string("invalid number of channels \"")
                + c.named + "\": should be 1, 3 or 4");
        EXPECT_EQ(errorCode(), "QUORIX RAW OPTION -nchan");
        EXPECT_EQ(sink.bytes(), "");
    }
}

TEST(Writer, BadOptionsFailWithTheParsersMessageAndWriteNothing) {
    Image im = testImage(2, 2);
    Block block(im, kLayouts[0]);
    Sink sink;
    EXPECT_EQ(write(sink, "raw -byteorder x", block.get()), TCL_ERROR);
    EXPECT_EQ(resultText(), "Invalid byteorder mode \"x\": Should be Intel or Motorola");
    EXPECT_EQ(sink.bytes(), "");
}

TEST(Writer, BlocksTooLargeForOneRowAreRefusedBeforeWriting) {
    /* The pixels are never touched: the size is checked first. */
    unsigned char pixel[4] = {0, 0, 0, 0};
    Tk_PhotoImageBlock block{pixel, INT_MAX / 2, 1, INT_MAX, 4, {0, 1, 2, 3}};
    for (const char *fmt : {"raw -nchan 3", "raw -nchan 4"}) {
        Sink sink;
        EXPECT_EQ(write(sink, fmt, &block), TCL_ERROR);
        EXPECT_EQ(resultText(), "cannot write \"out.raw\": the image is too large");
        EXPECT_EQ(errorCode(), "QUORIX RAW WRITE SIZE");
        EXPECT_EQ(sink.bytes(), "");
    }
}

/*
 * A write that fails, in the header or in any of the rows, fails the whole
 * write with a message naming the file and the reason; the report is not
 * printed.  The header goes out in one write, the rows a band at a time.
 */
TEST(Writer, AFailedWriteAnywhereFailsAndPrintsNoReport) {
    Image im = testImage(5, 3);
    for (const Layout &lay : {kLayouts[0], kLayouts[2]}) {
        Block block(im, lay);
        Sink good;
        ASSERT_EQ(write(good, "raw -nchan 3", block.get()), TCL_OK);
        ASSERT_EQ(good.calls(), 1 + 1) << "the header and one band";
        for (int call = 0; call < good.calls(); ++call) {
            SCOPED_TRACE(std::string(lay.what) + ", write " + std::to_string(call));
            CapturedStdout out;
            Sink sink(call);
            EXPECT_EQ(write(sink, "raw -nchan 3 -verbose 1", block.get()),
                    TCL_ERROR);
            EXPECT_EQ(resultText(),
                    "error writing \"out.raw\": no space left on device");
            EXPECT_EQ(errorCode(), "QUORIX RAW WRITE IO");
            EXPECT_EQ(out.text(), "");
        }
    }
}

TEST(Writer, ReportFollowsASuccessfulWrite) {
    Image im = testImage(3, 2);
    Block block(im, kLayouts[0]);
    CapturedStdout out;
    Sink sink;
    ASSERT_EQ(write(sink, "raw -nchan 4 -verbose 1 -scanorder B -gamma 2.2",
                      block.get(), "some file.raw"), TCL_OK);
    EXPECT_EQ(out.text(), std::string("Saving image: some file.raw\n"
            "\tSize in pixel    : 3 x 2\n"
            "\tNo. of channels  : 4\n"
            "\tPixel type       : byte\n"
            "\tVertical encoding: BottomUp\n"
            "\tGamma correction : 2.200000\n"
            "\tMinimum map value: 0.000000\n"
            "\tMaximum map value: 0.000000\n"
            "\tHost byte order  : ") + kHostOrderName + "\n"
            "\tFile byte order  : " + kHostOrderName + "\n");
}

TEST(Writer, StringDataTooLargeForATclStringIsRefusedBeforeWriting) {
    /* The pixels are never touched: the size is checked first. */
    unsigned char pixel[4] = {0, 0, 0, 0};
    struct Case {
        int width, height;
        const char *format;
    };
    std::vector<Case> cases = {
        /* More bytes than any Tcl string holds. */
        {INT_MAX, INT_MAX, "raw -nchan 3"},
    };
#if TCL_MAJOR_VERSION < 9
    /* 3 x 2^29 bytes fit in a Tcl 8.6 string, their base64 text does not. */
    cases.push_back({1 << 29, 3, "raw"});
#endif
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        Tk_PhotoImageBlock block{pixel, c.width, c.height, 0, 4, {0, 1, 2, 3}};
        FormatObj f(c.format);
        resetResult();
        EXPECT_EQ(StringWrite(testInterp(), f.get(), &block), TCL_ERROR);
        EXPECT_EQ(resultText(),
                "cannot write \"InlineData\": the data is too large for a string");
        EXPECT_EQ(errorCode(), "QUORIX RAW WRITE SIZE");
    }
}
