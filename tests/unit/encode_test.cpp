/*
 * encode_test.cpp --
 *
 *	The tools' encoders on small pictures whose values say where they
 *	are: the bytes of PGM/PPM files, PNG files decoded here (chunks, zlib,
 *	the row filters), TIFF files read back by libtiff, on this host and on
 *	a host of the other byte order (the s390x run), so that 16-bit values
 *	are in each file's own order whatever the host's; bands of PNG data
 *	compressed on several threads give the same image; a full disk is a
 *	failure.
 */

#include <gtest/gtest.h>

#include <tiffio.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "encode.h"

namespace {

/* Value of channel c of pixel (x, y) on page p: distinct, and using both
   bytes of a 16-bit value. */
std::uint32_t valueAt(std::size_t p, std::size_t x, std::size_t y, int c) {
    // For x = 1 and all else 0 this is 31 * 13 = 403, or 0x0193; with its bytes swapped it would
    // read 0x9301, so a wrong byte order shows.
    return static_cast<std::uint32_t>((p * 7919 + y * 257 + x * 31 + c * 101) * 13 % 65536);
}

// Computes each row from its coordinates and keeps no state between calls, so rows can be asked
// for in any order. It holds only a reference to the picture, which must outlive it.
class PatternRows : public RowSource {
public:
    explicit PatternRows(const Picture &pic) : pic_(pic) {}
    void row(std::size_t page, std::size_t y, void *out) override {
        for (std::size_t x = 0; x < pic_.width; x++) {
            for (int c = 0; c < pic_.channels; c++) {
                // Channels are interleaved: channel 1 of pixel 2 in an RGB row is sample 2 * 3 + 1
                // = 7.
                std::size_t i = x * pic_.channels + c;
                std::uint32_t v = valueAt(page, x, y, c);
                switch (pic_.format) {
                case PixelFormat::UInt8: static_cast<std::uint8_t *>(out)[i] = v & 255; break;
                // Stored in the host's byte order; putting the bytes in the file's order is left
                // to the encoder.
                case PixelFormat::UInt16: static_cast<std::uint16_t *>(out)[i] = static_cast<std::uint16_t>(v); break;
                case PixelFormat::Float32: static_cast<float *>(out)[i] = static_cast<float>(v) / 7.0f; break;
                // Dividing by 7 gives fractions such as 403 / 7 = 57.571..., so a double that was
                // narrowed to float on its way would not compare equal.
                default: static_cast<double *>(out)[i] = static_cast<double>(v) / 7.0; break;
                }
            }
        }
    }

private:
    const Picture &pic_;
};

Picture picture(std::size_t w, std::size_t h, int channels, PixelFormat f, std::size_t pages = 1) {
    Picture pic;
    pic.width = w;
    pic.height = h;
    pic.channels = channels;
    pic.format = f;
    pic.pages = pages;
    return pic;
}

/* Gives the picture its row source (which refers to the picture). */
void attach(Picture &pic) {
    // The lambda captures the picture by reference, so attach must be given the variable that is
    // later encoded. A copy made afterwards would still refer to the first picture.
    pic.makeSource = [&pic]() -> std::unique_ptr<RowSource> {
        return std::make_unique<PatternRows>(pic);
    };
}

std::string tempPath(const char *name) {
    // The process number keeps test runs at the same time from writing to each other's files.
    return ::testing::TempDir() + "quorix-encode-" + std::to_string(getpid()) + "-" + name;
}

std::string readFile(const std::string &path) {
    std::string bytes;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return bytes;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    std::fclose(f);
    return bytes;
}

// Needs four bytes from at onwards. The casts to unsigned char stop a byte such as 0x89 from being
// sign-extended into the higher bits where char is signed.
std::uint32_t bigEndian32(const std::string &s, std::size_t at) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) << 24)
            | (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16)
            | (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8)
            | static_cast<unsigned char>(s[at + 3]);
}

/* A PNG file decoded: its header fields and its unfiltered rows. */
struct DecodedPng {
    std::uint32_t width = 0, height = 0;
    int depth = 0, colour = -1;
    std::string rows;
};

// Handles what these tests write: grey or RGB at 8 or 16 bits, not interlaced. It gives false for
// a wrong signature, a wrong chunk checksum, or data that does not inflate to exactly the expected
// size.
bool decodePng(const std::string &file, DecodedPng *out) {
    if (file.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return false;
    std::string idat;
    // A chunk has a 4-byte length, a 4-byte type, n bytes of data and a 4-byte checksum, so 12 is
    // the size of an empty one. The header chunk at 8 has n = 13, and the next starts at 33.
    for (std::size_t pos = 8; pos + 12 <= file.size();) {
        std::uint32_t n = bigEndian32(file, pos);
        std::string kind = file.substr(pos + 4, 4);
        if (kind == "IHDR") {
            out->width = bigEndian32(file, pos + 8);
            out->height = bigEndian32(file, pos + 12);
            out->depth = static_cast<unsigned char>(file[pos + 16]);
            out->colour = static_cast<unsigned char>(file[pos + 17]);
        } else if (kind == "IDAT") {
            // The IDAT chunks cut one zlib stream at arbitrary places, so they are joined before
            // inflating.
            idat += file.substr(pos + 8, n);
        }
        // The checksum covers the type and the data but not the length, hence the start at pos + 4
        // and n + 4 bytes.
        uLong crc = crc32(0, reinterpret_cast<const Bytef *>(file.data() + pos + 4), n + 4);
        if (crc != bigEndian32(file, pos + 8 + n)) return false;
        pos += 12 + n;
    }
    // Bytes per pixel, the distance the filters look back: 3 * 16 / 8 = 6 for 16-bit RGB, 1 for
    // 8-bit grey.
    std::size_t bpp = (out->colour == 2 ? 3 : 1) * static_cast<std::size_t>(out->depth) / 8;
    std::size_t stride = out->width * bpp;
    // Each row has a filter byte in front: 7 by 5 pixels of 16-bit RGB need (42 + 1) * 5 = 215
    // bytes.
    std::string raw((stride + 1) * out->height, '\0');
    // Goes in as the room available and comes back as the bytes written. Too much data makes
    // uncompress fail, and too little fails the comparison of sizes.
    uLongf got = static_cast<uLongf>(raw.size());
    if (uncompress(reinterpret_cast<Bytef *>(&raw[0]), &got,
                reinterpret_cast<const Bytef *>(idat.data()), static_cast<uLong>(idat.size())) != Z_OK
            || got != raw.size()) {
        return false;
    }
    std::vector<unsigned char> prev(stride, 0), cur(stride);
    for (std::uint32_t y = 0; y < out->height; y++) {
        int f = static_cast<unsigned char>(raw[y * (stride + 1)]);
        for (std::size_t i = 0; i < stride; i++) {
            // a is the same byte of the pixel to the left, b the byte above, c the one above a.
            // Outside the picture they count as 0, which is why prev starts as zeros.
            unsigned a = i >= bpp ? cur[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
            // Paeth predictor: the neighbour nearest to a + b - c wins, with ties going to a, then
            // b. For a = 10, b = 20, c = 15 the estimate is 15, so c is taken. The arithmetic is
            // signed because the estimate can be negative.
            int p = static_cast<int>(a + b) - static_cast<int>(c);
            unsigned pa = std::abs(p - static_cast<int>(a)), pb = std::abs(p - static_cast<int>(b)),
                     pc = std::abs(p - static_cast<int>(c));
            unsigned pred = f == 1 ? a : f == 2 ? b : f == 3 ? (a + b) / 2
                    : f == 4 ? (pa <= pb && pa <= pc ? a : pb <= pc ? b : c) : 0;
            // The sum wraps at 256, as the filters require: 250 + 10 gives 4.
            cur[i] = static_cast<unsigned char>(raw[y * (stride + 1) + 1 + i] + pred);
        }
        out->rows.append(reinterpret_cast<const char *>(cur.data()), stride);
        // The next row is predicted from the restored bytes, not from the filtered ones.
        prev = cur;
    }
    return true;
}

/* The expected file bytes of a picture's values, 16-bit most significant first. */
std::string expectedBigEndian(const Picture &pic) {
    std::string s;
    for (std::size_t y = 0; y < pic.height; y++) {
        for (std::size_t x = 0; x < pic.width; x++) {
            for (int c = 0; c < pic.channels; c++) {
                std::uint32_t v = valueAt(0, x, y, c);
                // Shifting makes the order independent of the host: 403 gives 0x01 0x93 at 16 bits
                // and 0x93 alone at 8, the low byte that PatternRows also keeps. Only page 0 is
                // covered.
                if (pic.format == PixelFormat::UInt16) s += static_cast<char>(v >> 8);
                s += static_cast<char>(v & 255);
            }
        }
    }
    return s;
}

bool encodeTo(const std::string &path, const Picture &pic, const char *kind, int threads = 1) {
    OutputFile file;
    if (!file.open(path.c_str())) return false;
    EncodeError error;
    bool ok = std::strcmp(kind, "png") == 0 ? encodePng(file, pic, 6, threads, &error)
            : std::strcmp(kind, "tiff") == 0 ? encodeTiff(file, pic, &error)
            : encodePnm(file, pic, &error);
    // close() stands first so that the file is closed even when encoding failed; a failure in
    // either makes the result false.
    return file.close() && ok;
}

TEST(Encode, PnmBytesAtEightAndSixteenBits) {
    for (auto f : {PixelFormat::UInt8, PixelFormat::UInt16}) {
        for (int channels : {1, 3}) {
            Picture pic = picture(5, 3, channels, f);
            attach(pic);
            std::string path = tempPath("p.pnm");
            ASSERT_TRUE(encodeTo(path, pic, "pnm"));
            // The last number of the header is the largest sample value. Above 255 each sample
            // takes two bytes, the most significant first.
            std::string head = std::string(channels == 3 ? "P6" : "P5") + "\n5 3\n"
                    + (f == PixelFormat::UInt16 ? "65535" : "255") + "\n";
            EXPECT_EQ(readFile(path), head + expectedBigEndian(pic));
            std::remove(path.c_str());
        }
    }
}

TEST(Encode, PngDecodesToTheValuesGreyAndRgbAtBothDepths) {
    for (auto f : {PixelFormat::UInt8, PixelFormat::UInt16}) {
        for (int channels : {1, 3}) {
            Picture pic = picture(7, 5, channels, f);
            attach(pic);
            std::string path = tempPath("p.png");
            ASSERT_TRUE(encodeTo(path, pic, "png"));
            DecodedPng png;
            ASSERT_TRUE(decodePng(readFile(path), &png));
            EXPECT_EQ(png.width, 7u);
            EXPECT_EQ(png.height, 5u);
            EXPECT_EQ(png.depth, f == PixelFormat::UInt16 ? 16 : 8);
            EXPECT_EQ(png.colour, channels == 3 ? 2 : 0);
            EXPECT_EQ(png.rows, expectedBigEndian(pic));
            std::remove(path.c_str());
        }
    }
}

TEST(Encode, PngBandsOnSeveralThreadsMakeOneStream) {
    /* About 6 MiB of rows: several bands, compressed on 1 and 4 threads. */
    Picture pic = picture(1500, 700, 3, PixelFormat::UInt16);
    attach(pic);
    std::string one = tempPath("one.png"), four = tempPath("four.png");
    ASSERT_TRUE(encodeTo(one, pic, "png", 1));
    ASSERT_TRUE(encodeTo(four, pic, "png", 4));
    std::string a = readFile(one);
    // The files must match byte for byte, not just as images, so the number of threads must not
    // affect how the rows are divided or compressed.
    EXPECT_EQ(a, readFile(four));
    DecodedPng png;
    // Decoding one file is enough as both are equal. The bands must join into a single zlib
    // stream, since uncompress is called once for all the data.
    ASSERT_TRUE(decodePng(a, &png));
    EXPECT_EQ(png.rows, expectedBigEndian(pic));
    std::remove(one.c_str());
    std::remove(four.c_str());
}

TEST(Encode, TiffPagesReadBackByLibtiff) {
    for (auto f : {PixelFormat::UInt8, PixelFormat::UInt16, PixelFormat::Float32, PixelFormat::Float64}) {
        Picture pic = picture(6, 4, f == PixelFormat::UInt8 ? 3 : 1, f, 3);
        pic.hasRange = true;
        pic.rangeMin = -1.5;
        pic.rangeMax = 2.25;
        attach(pic);
        std::string path = tempPath("p.tif");
        ASSERT_TRUE(encodeTo(path, pic, "tiff"));
        TIFF *tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        char *description = nullptr;
        // The string belongs to libtiff, so it is checked before moving to another directory.
        ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &description));
        EXPECT_STREQ(description, "ImageJ=1.11a\nimages=3\nslices=3\nloop=false\nmin=-1.5\nmax=2.25\n");
        std::vector<unsigned char> row(pic.rowBytes()), want(pic.rowBytes());
        // The same source that fed the encoder gives the expected rows. Both sides are in host
        // order, because libtiff swaps samples while reading if the file's order differs.
        PatternRows rows(pic);
        for (std::size_t p = 0; p < pic.pages; p++) {
            // TIFFOpen already stands at the first page, so only the later ones need a step.
            if (p > 0) {
                ASSERT_TRUE(TIFFReadDirectory(tif));
            }
            for (std::size_t y = 0; y < pic.height; y++) {
                ASSERT_EQ(TIFFReadScanline(tif, row.data(), static_cast<std::uint32_t>(y)), 1);
                rows.row(p, y, want.data());
                EXPECT_EQ(row, want) << "page " << p << " row " << y;
            }
        }
        // There must be no directory after the third page.
        EXPECT_FALSE(TIFFReadDirectory(tif));
        TIFFClose(tif);
        std::remove(path.c_str());
    }
}

TEST(Encode, AFullDiskFailsEveryEncoder) {
    // The device opens normally but fails writes with ENOSPC, which imitates a full disk without
    // filling one.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    Picture pic = picture(64, 64, 1, PixelFormat::UInt16);
    attach(pic);
    for (const char *kind : {"png", "tiff", "pnm"}) {
        OutputFile file;
        ASSERT_TRUE(file.open("/dev/full"));
        EncodeError error;
        // ok is set before the file is closed, so each encoder has to report the failure itself
        // rather than leave it to close().
        bool ok = std::strcmp(kind, "png") == 0 ? encodePng(file, pic, 6, 2, &error)
                : std::strcmp(kind, "tiff") == 0 ? encodeTiff(file, pic, &error)
                : encodePnm(file, pic, &error);
        file.close();
        EXPECT_FALSE(ok) << kind;
        EXPECT_TRUE(file.failed()) << kind;
        // The cause of the failure must still be available after closing.
        EXPECT_EQ(file.error(), ENOSPC) << kind;
    }
}

} // namespace
