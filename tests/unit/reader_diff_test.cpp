/*
 * reader_diff_test.cpp --
 *
 *	Differential test of the reader: random images of every sample type,
 *	channel count, byte and row order, mapping and gamma, random regions
 *	and truncated data, read into a photo and compared
 *	pixel by pixel with a plain reference written here.  The reference
 *	follows the mapping rules literally: samples assembled byte by byte,
 *	one measuring pass, the whole buffer normalised in place, then every
 *	sample converted by the formulas, one at a time, with no tables but
 *	the gamma curve.  Large cases take the reader's 16-bit tables and
 *	several bands per read.  Each case takes one of the ways data comes
 *	in: bytes and base64 text through ObjRead, a file channel and a
 *	channel that cannot seek through ChnRead.
 */

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tk_env.h"

#include "callbacks.h"
#include "convert.h"

namespace {

// Checks the reader by drawing random images from a seeded generator, reading each into a photo
// and computing the expected pixels separately. runCases drives every case: randomCase picks the
// parameters, randomSamples the bytes, then readPixels and referencePixels each turn the same case
// into RGB bytes that must agree. formatOf and dataOf split the description between the format
// string and a header in front of the samples. The cases share one Tcl interpreter and its result,
// so results are copied or held before the next command runs. The kernel switches are global too,
// and the tests that change them set them back.
enum Type { kFloat, kShort, kByte };
// randomCase casts a number from 0 to 4 to this type, so a new value needs a wider draw there.
enum Map { kMeasured, kGiven, kMinOnly, kMaxOnly, kNomap };

// Describes one image and one read of it. randomCase fills all but keep, which runCases sets once
// the samples exist. With kMinOnly or kMaxOnly, the bound that is not passed is 0.
struct Case {
    Type type;
    int w, h, nchan;
    bool motorola, bottomUp, header;
    Map map;
    float minVal, maxVal, gamma;
    int destX, destY, width, height, srcX, srcY;
    // Counts sample bytes only; the header is written whole and is not part of it.
    std::size_t keep; /* sample bytes present (may be fewer than promised) */
    int path;         /* how the data comes in: a Path */
};

// The order matches pathNames, and kPaths, being last, gives the number of ways to draw from.
enum Path { kBytes, kBase64, kFile, kUnseekable, kPaths };
const char *pathNames[] = {"bytes", "base64", "file", "unseekable channel"};

int sampleBytes(Type t) { return t == kFloat ? 4 : t == kShort ? 2 : 1; }

/* ---- The reference ---------------------------------------------------- */

/* Sample i of the data as a float, assembled from its bytes. */
float sampleAt(const Case &c, const std::vector<std::uint8_t> &d, std::size_t i) {
    int n = sampleBytes(c.type);
    std::uint32_t v = 0;
    for (int k = 0; k < n; k++) {
        // Motorola puts the high byte first: for a short stored as 12 34 in hex, the shifts are 8
        // and 0 and give 0x1234, while Intel order gives 0x3412.
        int shift = c.motorola ? 8 * (n - 1 - k) : 8 * k;
        v |= static_cast<std::uint32_t>(d[i * n + k]) << shift;
    }
    if (c.type == kFloat) {
        float f;
        std::memcpy(&f, &v, 4);
        return f;
    }
    return static_cast<float>(v);
}

// Works in the order of the mapping rules: decode, measure, derive scale and offset, normalise,
// then convert the chosen region. Measuring covers all complete rows, not just the region, so the
// source rectangle never changes the mapping.
std::vector<std::uint8_t> referencePixels(const Case &c,
        const std::vector<std::uint8_t> &data) {
    const std::size_t rowSamples = static_cast<std::size_t>(c.w) * c.nchan;
    const std::size_t rowBytes = rowSamples * sampleBytes(c.type);
    // Only complete rows count. With 60 bytes in a row and keep at 130, two rows are decoded and
    // the 10 bytes left over are dropped.
    const std::size_t rows = std::min<std::size_t>(c.h, c.keep / rowBytes);
    std::vector<float> s(rows * rowSamples);
    for (std::size_t i = 0; i < s.size(); i++) s[i] = sampleAt(c, data, i);

    float mn[4], mx[4], scale[4], offset[4];
    // The range starts inverted, so the first finite sample replaces both ends, and a channel
    // without one can be told by mn > mx.
    for (int k = 0; k < 4; k++) { mn[k] = 1e30f; mx[k] = -1e30f; }
    for (std::size_t i = 0; i < s.size(); i++) {
        int k = static_cast<int>(i % c.nchan);
        if (!std::isfinite(s[i])) continue;
        if (s[i] > mx[k]) mx[k] = s[i];
        if (s[i] < mn[k]) mn[k] = s[i];
    }
    for (int k = 0; k < c.nchan; k++) {
        if (c.map == kNomap) { mn[k] = 0.0f; mx[k] = 255.0f; }
        else if (c.map != kMeasured && (c.minVal != 0.0f || c.maxVal != 0.0f)) {
            // A bound that was not passed takes part as 0. With a minimum of 20 and no maximum,
            // the scale is 1 / (0 - 20) = -0.05 and the offset 1, so a sample of 10 becomes 0.5
            // and the picture is reversed. If both bounds are 0, the measured range stays in
            // force.
            mn[k] = c.minVal; mx[k] = c.maxVal;
        } else if (mn[k] > mx[k]) {
            mn[k] = mx[k] = NAN; /* no finite sample: each shows as a NaN */
        }
        // Shorts are normalised to 0..65535, floats to 0..1. For shorts without mapping the scale
        // is 65535 / 255 = 257, so 100 becomes 25700 and later shows as 25700 / 256 = 100.
        float top = c.type == kShort ? 65535.0f : 1.0f;
        float diff = mx[k] - mn[k];
        // A channel of one constant value has a diff of 0 and so an infinite scale. Its finite
        // samples then normalise to NaN, which the steps below must handle.
        scale[k] = top / diff;
        float m = mn[k] * scale[k];
        // Subtracting from zero gives +0 when m is +0, where a plain negation would give -0.
        offset[k] = 0.0f - m;
    }
    // Bytes skip this loop: they are shown as they came, whatever the range or gamma.
    for (std::size_t i = 0; i < s.size() && c.type != kByte; i++) {
        int k = static_cast<int>(i % c.nchan);
        float m = s[i] * scale[k];
        float v = m + offset[k];
        if (c.type == kFloat) {
            // A NaN fails both comparisons and stays a NaN; it shows as 0 without gamma and as 255
            // with it.
            if (v < 0.0f) v = 0.0f;
            if (v > 1.0f) v = 1.0f;
            s[i] = v;
        } else {
            // Here a NaN must become 0 before the cast, since converting it to an integer is
            // undefined. The cast also drops the fraction, as the samples are held in 16 bits.
            if (std::isnan(v) || v < 0.0f) v = 0.0f;
            if (v > 65535.0f) v = 65535.0f;
            s[i] = static_cast<float>(static_cast<std::uint16_t>(v));
        }
    }

    // The lower limit is compared in double. 0.01f is slightly less than 0.01, so that gamma
    // counts as invalid, and an invalid gamma leaves the display linear.
    bool valid = !(static_cast<double>(c.gamma) < 0.01) && !(c.gamma > 100.0f)
            && !std::isnan(c.gamma);
    bool useGamma = valid && c.gamma != 1.0f;
    float table[257];
    if (valid) {
        double p = 1.0 / c.gamma;
        for (int i = 0; i < 256; i++) {
            table[i] = static_cast<float>(std::pow(static_cast<float>(i) / 255.0f, p));
        }
        // One entry past the curve, because gammaOf reads table[i + 1] and i reaches 255 for full
        // white.
        table[256] = 1.0f;
    }
    auto toByte = [](double x) {
        if (std::isnan(x)) return 0;
        // The upper bound is tested before the cast, as a double too large for an int has no
        // defined conversion.
        int t = x >= 256.0 ? 255 : static_cast<int>(x);
        return t < 0 ? 0 : t > 255 ? 255 : t;
    };
    // Interpolates between neighbouring table entries: v = 0.5 gives g = 127.5, so i = 127, f =
    // 0.5 and the result is the mean of entries 127 and 128. Adding 0.5 rounds to the nearest
    // display value.
    auto gammaOf = [&](float v) {
        float g = (v >= 1.0f || std::isnan(v)) ? 255.0f : v < 0.0f ? 0.0f : v * 255.0f;
        int i = static_cast<int>(g);
        float f = g - i;
        float second = f * table[i + 1];
        float r = static_cast<float>(table[i] * (1.0 - f) + second);
        return toByte(r * 255.0 + 0.5);
    };
    auto display = [&](float v) {
        switch (c.type) {
        case kByte: return static_cast<int>(v);
        case kShort:
            // Integer division keeps the high byte: 65535 gives 255 and 32768 gives 128.
            if (!useGamma) return static_cast<int>(v) / 256;
            return gammaOf(static_cast<float>(v / 65535.0));
        default:
            return useGamma ? gammaOf(v) : toByte(v * 255.0 + 0.5);
        }
    };

    // The region is cut at the image edge: with w = 10, srcX = 7 and width = 5, three columns
    // remain.
    int outW = c.srcX + c.width > c.w ? c.w - c.srcX : c.width;
    int outH = c.srcY + c.height > c.h ? c.h - c.srcY : c.height;
    std::vector<std::uint8_t> out;
    for (int y = c.srcY; y < c.srcY + outH; y++) {
        // Bottom-up data stores the top line last, so truncated data leaves the top of such a
        // picture missing. Missing rows are expected as 0 in each colour.
        std::size_t r = c.bottomUp ? c.h - 1 - y : y;
        for (int x = c.srcX; x < c.srcX + outW; x++) {
            for (int k = 0; k < 3; k++) {
                // One or two channels show the first as grey; with four, the last is ignored.
                int ch = c.nchan >= 3 ? k : 0;
                out.push_back(r < rows ? static_cast<std::uint8_t>(
                        display(s[r * rowSamples + x * c.nchan + ch])) : 0);
            }
        }
    }
    return out;
}

/* ---- Random cases ----------------------------------------------------- */

struct Gen {
    // Every draw advances this one state, so adding, removing or reordering a draw changes all
    // later cases of a seed.
    std::mt19937 rng;
    explicit Gen(unsigned seed) : rng(seed) {}
    // Both ends are included: upTo(n) has n + 1 outcomes.
    int upTo(int n) { return std::uniform_int_distribution<int>(0, n)(rng); }
    bool coin(int percent) { return upTo(99) < percent; }
    float real(float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng); }
};

void randomSamples(Gen &g, const Case &c, std::vector<std::uint8_t> &d) {
    std::size_t n = static_cast<std::size_t>(c.w) * c.h * c.nchan;
    int size = sampleBytes(c.type);
    float lo = g.real(-100, 100), hi = lo + g.real(0, 200);
    bool narrow = g.coin(30);
    // Drawn for integer types as well, though only floats use it.
    bool noneFinite = g.coin(5); /* floats: only NaN and infinities */
    const float special[] = {NAN, INFINITY, -INFINITY};
    for (std::size_t i = 0; i < n; i++) {
        std::uint32_t bits;
        if (c.type == kFloat) {
            // Each chance applies only if the ones before it failed. Zeros of both signs and
            // non-finite values are mixed in because measuring and clamping treat them specially.
            float f = noneFinite ? special[g.upTo(2)]
                    : g.coin(3) ? NAN : g.coin(2) ? INFINITY : g.coin(2) ? -INFINITY
                    : g.coin(2) ? -0.0f
                    : g.coin(5) ? 0.0f : g.real(lo, hi);
            std::memcpy(&bits, &f, 4);
        } else {
            // Byte samples keep only the low eight bits, so the narrow values 1000..1050 wrap to
            // 232..255 and 0..26.
            bits = narrow ? 1000 + g.upTo(50) : static_cast<std::uint32_t>(g.upTo(65535));
        }
        // The inverse of sampleAt: the shifts must stay the same in both, or the reference decodes
        // other values than were drawn.
        for (int k = 0; k < size; k++) {
            int shift = c.motorola ? 8 * (size - 1 - k) : 8 * k;
            d.push_back(static_cast<std::uint8_t>(bits >> shift));
        }
    }
}

Case randomCase(Gen &g, int maxSide) {
    Case c{};
    c.type = static_cast<Type>(g.upTo(2));
    c.w = 1 + g.upTo(maxSide - 1);
    c.h = 1 + g.upTo(maxSide - 1);
    c.header = g.coin(60);
    // Images with a header get 1 or 3 channels; 2 and 4 come up only without one.
    c.nchan = c.header ? (g.coin(50) ? 1 : 3) : 1 + g.upTo(3);
    c.motorola = g.coin(50);
    c.bottomUp = g.coin(50);
    c.map = static_cast<Map>(g.upTo(4));
    c.minVal = c.map == kMaxOnly ? 0.0f : g.real(-50, 100);
    // The maximum may fall up to 20 below the minimum, which tests reversed ranges.
    c.maxVal = c.map == kMinOnly ? 0.0f : c.minVal + g.real(-20, 200);
    if (c.map == kMeasured) c.minVal = c.maxVal = 0.0f;
    const float gammas[] = {1.0f, 2.2f, 0.45f, 0.01f, 100.0f, 0.0f, NAN};
    c.gamma = g.coin(50) ? 1.0f : gammas[g.upTo(6)];
    c.srcX = g.upTo(c.w - 1);
    c.srcY = g.upTo(c.h - 1);
    // Runs from 1 to w + 3, so many regions reach past the edge and must be clipped.
    c.width = 1 + g.upTo(c.w + 2);
    c.height = 1 + g.upTo(c.h + 2);
    c.destX = g.upTo(3);
    c.destY = g.upTo(3);
    c.path = g.upTo(kPaths - 1);
    return c;
}

std::string formatOf(const Case &c) {
    static const char *types[] = {"float", "short", "byte"};
    std::string f = "raw";
    // With a header, these properties are left out here because dataOf writes them into the data.
    if (!c.header) {
        f += " -useheader 0 -width " + std::to_string(c.w) + " -height "
                + std::to_string(c.h) + " -nchan " + std::to_string(c.nchan)
                + " -pixeltype " + types[c.type] + " -byteorder "
                + (c.motorola ? "Motorola" : "Intel") + " -scanorder "
                + (c.bottomUp ? "BottomUp" : "TopDown");
    }
    char num[64];
    if (c.map == kNomap) f += " -nomap 1";
    if (c.map == kGiven || c.map == kMinOnly) {
        // Nine significant digits are enough to bring a float back exactly, so the reader and the
        // reference work with the same bounds.
        std::snprintf(num, sizeof num, " -min %.9g", c.minVal);
        f += num;
    }
    if (c.map == kGiven || c.map == kMaxOnly) {
        std::snprintf(num, sizeof num, " -max %.9g", c.maxVal);
        f += num;
    }
    std::snprintf(num, sizeof num, " -gamma %.9g", c.gamma);
    return f + num;
}

std::string dataOf(const Case &c, const std::vector<std::uint8_t> &samples) {
    static const char *types[] = {"float", "short", "byte"};
    std::string d;
    if (c.header) {
        d = rawHeader(c.w, c.h, c.nchan, types[c.type],
                c.motorola ? "Motorola" : "Intel",
                c.bottomUp ? "BottomUp" : "TopDown");
    }
    d.append(reinterpret_cast<const char *>(samples.data()), c.keep);
    return d;
}

/* Runs a Tcl command whose last word is obj; its result, held. */
Tcl_Obj *commandOn(const std::string &command, Tcl_Obj *obj) {
    Tcl_Obj *cmd = Tcl_NewStringObj(command.c_str(), -1);
    Tcl_IncrRefCount(cmd);
    // Appending as a list element passes the object whole, with no quoting of its bytes. It needs
    // an unshared list, which the new object is.
    Tcl_ListObjAppendElement(testInterp(), cmd, obj);
    EXPECT_EQ(Tcl_EvalObjEx(testInterp(), cmd, 0), TCL_OK) << resultText();
    Tcl_DecrRefCount(cmd);
    Tcl_Obj *r = Tcl_GetObjResult(testInterp());
    // The interpreter drops its result at the next command, so the reference taken here keeps it
    // alive; the caller must release it.
    Tcl_IncrRefCount(r);
    return r;
}

/*
 * A read-only channel over the bytes in ::difftest::data that cannot
 * seek, like a pipe.
 */
const char kUnseekableChannel[] = R"(
namespace eval ::difftest {
    proc handler {cmd chan args} {
        variable data
        variable pos
        switch -- $cmd {
            initialize { set pos($chan) 0; return {initialize finalize watch read} }
            finalize { unset pos($chan) }
            watch {}
            read {
                set n [lindex $args 0]
                set d [string range $data $pos($chan) [expr {$pos($chan) + $n - 1}]]
                incr pos($chan) [string length $d]
                return $d
            }
        }
    }
}
)";

/* Where the file case writes its data. */
std::string diffFilePath() {
    // The process id keeps test programs running side by side apart. Within one process the name
    // is the same for each case.
    return "/tmp/quorix-difftest-" + std::to_string(::getpid()) + ".raw";
}

/* ChnRead over a file or an unseekable channel holding the data. */
int readFromChannel(const Case &c, Tcl_Obj *dataObj, Tcl_Obj *format,
        Tk_PhotoHandle photo) {
    static bool defined = false;
    if (!defined) {
        evalTcl(kUnseekableChannel);
        defined = true;
    }
    std::string name;
    /* The file case's data, removed again once the channel is closed. */
    std::string filePath;
    if (c.path == kFile) {
        const std::string path = diffFilePath();
        filePath = path;
        Tcl_Size n = 0;
        const unsigned char *bytes = Tcl_GetByteArrayFromObj(dataObj, &n);
        std::FILE *f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f == nullptr) return TCL_ERROR;
        std::fwrite(bytes, 1, static_cast<std::size_t>(n), f);
        std::fclose(f);
        name = evalTcl("open " + path + " rb");
    } else {
        // The handler serves its reads from this variable, so it must be set before the channel is
        // read.
        Tcl_SetVar2Ex(testInterp(), "::difftest::data", nullptr, dataObj, 0);
        name = evalTcl("chan create read ::difftest::handler");
    }
    evalTcl("fconfigure " + name + " -translation binary");
    Tcl_Channel chan = Tcl_GetChannel(testInterp(), name.c_str(), nullptr);
    // Clears what opening the channel left behind, so the text saved below comes from ChnRead.
    resetResult();
    int rc = ChnRead(testInterp(), chan, "difftest", format, photo, c.destX,
            c.destY, c.width, c.height, c.srcX, c.srcY);
    // Closing the channel runs another command and overwrites the result, so the message is copied
    // first and put back afterwards.
    std::string result = resultText();
    evalTcl("close " + name);
    if (!filePath.empty()) std::remove(filePath.c_str());
    Tcl_SetObjResult(testInterp(), Tcl_NewStringObj(result.c_str(), -1));
    return rc;
}

/* Reads the case the way it takes; the region of the photo as RGB. */
std::vector<std::uint8_t> readPixels(const Case &c,
        const std::vector<std::uint8_t> &samples, std::string *error) {
    std::string data = dataOf(c, samples);
    Tcl_Obj *dataObj = Tcl_NewByteArrayObj(
            reinterpret_cast<const unsigned char *>(data.data()),
            static_cast<int>(data.size()));
    Tcl_IncrRefCount(dataObj);
    if (c.path == kBase64) {
        Tcl_Obj *text = commandOn("binary encode base64", dataObj);
        Tcl_DecrRefCount(dataObj);
        /* text only, as a script's string would be */
        dataObj = Tcl_NewStringObj(Tcl_GetString(text), -1);
        Tcl_IncrRefCount(dataObj);
        Tcl_DecrRefCount(text);
    }
    Tcl_Obj *format = Tcl_NewStringObj(formatOf(c).c_str(), -1);
    Tcl_IncrRefCount(format);
    TestPhoto image;
    Tk_PhotoHandle photo = image.handle;
    resetResult();
    int rc = c.path == kBytes || c.path == kBase64
            ? ObjRead(testInterp(), dataObj, format, photo, c.destX, c.destY,
                    c.width, c.height, c.srcX, c.srcY)
            : readFromChannel(c, dataObj, format, photo);
    if (rc != TCL_OK) *error = resultText();
    std::vector<std::uint8_t> out;
    Tk_PhotoImageBlock b;
    Tk_PhotoGetImage(photo, &b);
    // Everything beyond the destination corner is taken as the region, so a photo left too large
    // or too small shows up as a size mismatch in runCases.
    int outW = b.width - c.destX, outH = b.height - c.destY;
    for (int y = 0; y < outH; y++) {
        for (int x = 0; x < outW; x++) {
            const unsigned char *p = b.pixelPtr + (c.destY + y) * b.pitch
                    + (c.destX + x) * b.pixelSize;
            // The block's offsets say where each colour lies within a pixel, so the output is RGB
            // whatever the photo's layout.
            for (int k = 0; k < 3; k++) out.push_back(p[b.offset[k]]);
        }
    }
    Tcl_DecrRefCount(dataObj);
    Tcl_DecrRefCount(format);
    return out;
}

void runCases(unsigned seed, int count, int maxSide) {
    Gen g(seed);
    for (int i = 0; i < count; i++) {
        Case c = randomCase(g, maxSide);
        std::vector<std::uint8_t> samples;
        randomSamples(g, c, samples);
        // A quarter of the cases are cut at any byte, including 0 and the middle of a sample.
        c.keep = g.coin(25) ? static_cast<std::size_t>(g.upTo(
                static_cast<int>(samples.size()))) : samples.size();
        /* headerless text as long as the data it describes is that data */
        if (c.path == kBase64 && !c.header && (c.keep + 2) / 3 * 4 == samples.size()) {
            // For example, 400 bytes promised and 298 kept encode to 100 * 4 = 400 characters,
            // which cannot be told from raw samples by length.
            c.path = kBytes;
        }
        std::string error;
        std::vector<std::uint8_t> got = readPixels(c, samples, &error);
        std::vector<std::uint8_t> want = referencePixels(c, samples);
        // A failed ASSERT returns from runCases alone, so the kernel tests still reach the line
        // that restores their switch.
        ASSERT_EQ(error, "") << formatOf(c) << " via " << pathNames[c.path];
        ASSERT_EQ(got.size(), want.size()) << formatOf(c) << " case " << i
                << " via " << pathNames[c.path];
        for (std::size_t k = 0; k < got.size(); k++) {
            ASSERT_EQ(static_cast<int>(got[k]), static_cast<int>(want[k]))
                    << formatOf(c) << " case " << i << " " << c.w << "x" << c.h
                    << "x" << c.nchan << " type " << c.type << " byte " << k
                    << " keep " << c.keep << " via " << pathNames[c.path];
        }
    }
}

TEST(ReaderDiff, SmallRandomImagesMatchTheReference) {
    runCases(20261223u, 1500, 24);
}

TEST(ReaderDiff, LargeRandomImagesMatchTheReference) {
    /* Large enough for the 16-bit tables and several bands per read. */
    runCases(7u, 24, 400);
}

TEST(ReaderDiff, FileCasesLeaveNoFileBehind) {
    /* Enough cases for several that come in through a file. */
    runCases(99u, 40, 8);
    EXPECT_NE(::access(diffFilePath().c_str(), F_OK), 0) << diffFilePath();
}

TEST(ReaderDiff, AvxTwoKernelsMatchTheReferenceToo) {
    // The wide kernels stay on; only the widest are switched off.
    widestKernels() = false;
    runCases(31337u, 600, 40);
    widestKernels() = true;
}

TEST(ReaderDiff, NarrowKernelsMatchTheReferenceToo) {
    wideKernels() = false;
    runCases(424242u, 600, 40);
    wideKernels() = true;
}

} // namespace
