/*
 * records_test.cpp --
 *
 *	The RAW records, the byte-order helper and checked sizes.
 */

#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "records.h"

// Pins down the small building blocks the reader rests on: record codes and names, default values,
// buffer ownership and size arithmetic. The numeric codes are checked as literals, so reordering
// them fails here, and names are also asked for codes out of range, which must give a fixed
// fallback. The size tests sit just past the limits, where a wrapped product or request would look
// small and valid. Each test builds its own data and depends on no other.
TEST(Records, CodesMatchTheHeaderKeywords) {
    EXPECT_EQ(PIXEL_FLOAT, 0);
    EXPECT_EQ(PIXEL_SHORT, 1);
    EXPECT_EQ(PIXEL_BYTE, 2);
    EXPECT_EQ(SCAN_BOTTOM_UP, 0);
    EXPECT_EQ(SCAN_TOP_DOWN, 1);
    EXPECT_EQ(ORDER_INTEL, 0);
    EXPECT_EQ(ORDER_MOTOROLA, 1);
    EXPECT_STREQ(pixelTypeName(PIXEL_SHORT), "short");
    EXPECT_STREQ(pixelTypeName(7), "Unknown");
    EXPECT_STREQ(pixelTypeName(-1), "Unknown");
    EXPECT_STREQ(scanOrderName(SCAN_TOP_DOWN), "TopDown");
    EXPECT_STREQ(scanOrderName(5), "BottomUp");
    EXPECT_STREQ(byteOrderName(ORDER_INTEL), "Intel");
    EXPECT_STREQ(byteOrderName(9), "Motorola");
}

TEST(Records, DefaultHeader) {
    RawHeader h = defaultRawHeader();
    EXPECT_STREQ(h.magic, "RAW");
    EXPECT_EQ(h.numChannels, 1);
    EXPECT_EQ(h.width, 128);
    EXPECT_EQ(h.height, 128);
    EXPECT_EQ(h.scanOrder, SCAN_TOP_DOWN);
    EXPECT_EQ(h.byteOrder, ORDER_INTEL);
    EXPECT_EQ(h.pixelType, PIXEL_BYTE);
}

TEST(Records, HostByteOrderMatchesTheCompiler) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    EXPECT_EQ(hostByteOrder(), ORDER_INTEL);
#else
    EXPECT_EQ(hostByteOrder(), ORDER_MOTOROLA);
#endif
}

TEST(Records, RawCloseReleasesEveryBuffer) {
    RawImage img{};
    rawClose(&img); /* a zeroed record releases nothing */
    // Only two of the buffers are filled, so closing must cope with a mix of held and empty ones.
    img.outRow = attemptAlloc<std::uint8_t>(10);
    img.floatData = attemptAlloc<float>(10);
    ASSERT_TRUE(img.outRow && img.floatData);
    rawClose(&img);
    EXPECT_FALSE(img.outRow);
    EXPECT_FALSE(img.floatData);
    EXPECT_FALSE(img.shortData);
    EXPECT_FALSE(img.byteData);
}

TEST(Records, CheckedProduct) {
    struct Case {
        std::initializer_list<long long> factors;
        bool ok;
        std::size_t product;
    };
    // The square of 2^40 is 2^80, too large for 64 bits. In the case with 2147483647 twice, the
    // product still fits in 64 unsigned bits after the factor 3 and overflows only at the 4, so
    // every step needs its check.
    const long long big = 1LL << 40;
    const Case cases[] = {
        {{3, 2, 1, 4}, true, 24},
        {{0, 99999}, true, 0},
        {{-1, 5}, false, 0},
        {{big, big}, false, 0},
        {{2147483647, 2147483647, 3, 4}, false, 0},
        {{20000, 20000, 4}, true, 1600000000},
    };
    for (const Case &c : cases) {
        // Starts at a value no case expects, so the product 0 must really be written. After a
        // refusal the content is not checked.
        std::size_t out = 12345;
        EXPECT_EQ(checkedProduct(c.factors, out), c.ok);
        if (c.ok) {
            EXPECT_EQ(out, c.product);
        }
    }
}

TEST(Records, AttemptAllocRefusesWhatTclCannotTake) {
    // The count alone is well below the limit; it is the size in bytes, four per float, that
    // exceeds it.
    EXPECT_FALSE(attemptAlloc<float>(kMaxAllocBytes / 4 + 1));
    EXPECT_FALSE(attemptAlloc<std::uint8_t>(std::numeric_limits<std::size_t>::max()));
    // A request for nothing still yields a buffer, so an empty result always means refusal.
    EXPECT_TRUE(attemptAlloc<std::uint8_t>(0));
}

TEST(Records, AttemptResizeKeepsTheBufferWhenRefused) {
    TclBuffer<std::uint8_t> b = attemptAlloc<std::uint8_t>(16);
    ASSERT_TRUE(b);
    b[0] = 7;
    /* past the limit: refused, not wrapped to a small request */
    EXPECT_FALSE(attemptResize(b, kMaxAllocBytes + 1));
    ASSERT_TRUE(b);
    EXPECT_EQ(b[0], 7);
    ASSERT_TRUE(attemptResize(b, 1u << 20));
    EXPECT_EQ(b[0], 7);
    // Writes the last byte, so the new size is really used.
    b[(1u << 20) - 1] = 9;
    EXPECT_TRUE(attemptResize(b, 0));
    EXPECT_TRUE(b);
}

TEST(Records, BandRows) {
    // 262144 / 1000 rounds down to 262 rows. A row larger than the band still gives 1, so reading
    // advances, and the limit caps the rest. Rows of 0 bytes give the limit itself, with no
    // division by zero.
    struct Case { std::size_t rowBytes, limit, band, rows; };
    for (const Case &c : std::initializer_list<Case>{
            {1000, 500, 256 * 1024, 262}, {1 << 20, 500, 256 * 1024, 1},
            {1000, 100, 256 * 1024, 100}, {0, 7, 1024, 7}, {10, 0, 1024, 0}}) {
        EXPECT_EQ(bandRows(c.rowBytes, c.limit, c.band), c.rows)
                << c.rowBytes << " " << c.limit;
    }
}
