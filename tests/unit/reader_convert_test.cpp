/*
 * reader_convert_test.cpp --
 *
 *	The reader's row kernels against plain loops written here: measuring
 *	(where the sign of a zero shows in the statistics), the gamma range
 *	and the starting range of a measurement.
 */

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "convert.h"

namespace {

std::uint32_t bitsOf(float f) {
    std::uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

TEST(ReaderConvert, MeasurementStartsFromPlusMinus1e30) {
    ChannelRange r = emptyRange();
    for (int c = 0; c < kMaxChannels; c++) {
        EXPECT_EQ(bitsOf(r.max[c]), 0xF149F2CAu);
        EXPECT_EQ(bitsOf(r.min[c]), 0x7149F2CAu);
    }
}

TEST(ReaderConvert, GammaRange) {
    struct Case {
        float gamma;
        bool valid;
    };
    const Case cases[] = {{0.01f, false}, {0.0100001f, true}, {100.0f, true},
        {100.5f, false}, {0.0f, false}, {-1.0f, false}, {NAN, false},
        {INFINITY, false}, {1.0f, true}, {2.2f, true}};
    for (const Case &c : cases) EXPECT_EQ(gammaInRange(c.gamma), c.valid) << c.gamma;
}

/* The plain measurement: sample by sample, in order. */
void plainMeasure(const float *row, std::size_t pixels, int nchan,
        ChannelRange *r) {
    for (std::size_t p = 0; p < pixels; p++) {
        for (int c = 0; c < nchan; c++) {
            float v = row[p * nchan + c];
            if (v > r->max[c]) r->max[c] = v;
            if (v < r->min[c]) r->min[c] = v;
        }
    }
}

TEST(ReaderConvert, FloatMeasureMatchesThePlainLoopBitForBit) {
    std::mt19937 rng(99);
    const float pool[] = {0.0f, -0.0f, NAN, -1.0f, 1.0f, -INFINITY, INFINITY, 2.5f, -3.0f};
    for (int iter = 0; iter < 4000; iter++) {
        int nchan = 1 + static_cast<int>(rng() % 4);
        std::size_t pixels = rng() % 40;
        /* rows of zeros of either sign and NaN, with few other values */
        int others = static_cast<int>(rng() % 3);
        std::vector<float> row(pixels * nchan);
        for (float &v : row) {
            unsigned k = rng() % 100;
            v = k < 40 ? 0.0f : k < 80 ? -0.0f : k < 90 ? NAN : pool[3 + rng() % (others * 2 + 1)];
        }
        ChannelRange a = emptyRange(), b = emptyRange();
        if (rng() % 3 == 0) { /* a range carried over from earlier rows */
            for (int c = 0; c < 4; c++) {
                a.max[c] = b.max[c] = (rng() & 1) ? 0.0f : -0.0f;
                a.min[c] = b.min[c] = (rng() & 1) ? 0.0f : -0.0f;
            }
        }
        measureFloatRow(row.data(), pixels, nchan, &a);
        plainMeasure(row.data(), pixels, nchan, &b);
        for (int c = 0; c < nchan; c++) {
            ASSERT_EQ(bitsOf(a.max[c]), bitsOf(b.max[c])) << iter << " channel " << c;
            ASSERT_EQ(bitsOf(a.min[c]), bitsOf(b.min[c])) << iter << " channel " << c;
        }
    }
}

TEST(ReaderConvert, ShortMeasureMatchesThePlainLoop) {
    std::mt19937 rng(5);
    for (int iter = 0; iter < 2000; iter++) {
        int nchan = 1 + static_cast<int>(rng() % 4);
        std::size_t pixels = rng() % 70;
        std::vector<std::uint16_t> row(pixels * nchan);
        for (auto &v : row) v = static_cast<std::uint16_t>(rng() % 3 ? rng() : (rng() & 1) * 65535);
        ChannelRange a = emptyRange(), b = emptyRange();
        measureShortRow(row.data(), pixels, nchan, &a);
        std::vector<float> asFloat(row.begin(), row.end());
        plainMeasure(asFloat.data(), pixels, nchan, &b);
        for (int c = 0; c < nchan; c++) {
            ASSERT_EQ(a.max[c], b.max[c]) << iter;
            ASSERT_EQ(a.min[c], b.min[c]) << iter;
        }
    }
}

} // namespace
