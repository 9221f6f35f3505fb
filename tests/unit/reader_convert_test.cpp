/*
 * reader_convert_test.cpp --
 *
 *	The reader's row kernels against plain loops written here: measuring
 *	(where the sign of a zero shows in the statistics) and conversion to
 *	display values, over short rows and rows many times longer than the
 *	kernels' blocks, the gamma range and the starting range of a
 *	measurement.  The same tests run in every build, with or without the
 *	vector kernels, and over each vector level this processor has.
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

/* Mostly short rows, some far longer than any block of lanes. */
std::size_t rowPixels(std::mt19937 &rng, std::size_t shortMax) {
    return rng() % 8 == 0 ? 200 + rng() % 800 : rng() % shortMax;
}

/* The plain measurement: sample by sample, in order, finite samples only. */
void plainMeasure(const float *row, std::size_t pixels, int nchan,
        ChannelRange *r) {
    for (std::size_t p = 0; p < pixels; p++) {
        for (int c = 0; c < nchan; c++) {
            float v = row[p * nchan + c];
            if (!std::isfinite(v)) continue;
            if (v > r->max[c]) r->max[c] = v;
            if (v < r->min[c]) r->min[c] = v;
        }
    }
}

TEST(ReaderConvert, FloatMeasureMatchesThePlainLoopBitForBit) {
    std::mt19937 rng(99);
    const float pool[] = {0.0f, -0.0f, NAN, -1.0f, 1.0f, -INFINITY, INFINITY, 2.5f, -3.0f};
    for (int iter = 0; iter < 8000; iter++) {
        wideKernels() = iter % 2 == 0;
        int nchan = 1 + static_cast<int>(rng() % 4);
        std::size_t pixels = rowPixels(rng, 40);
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
    wideKernels() = true;
}

TEST(ReaderConvert, ShortMeasureMatchesThePlainLoop) {
    std::mt19937 rng(5);
    for (int iter = 0; iter < 4000; iter++) {
        wideKernels() = iter % 2 == 0;
        int nchan = 1 + static_cast<int>(rng() % 4);
        std::size_t pixels = rowPixels(rng, 70);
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
    wideKernels() = true;
}

/* A mapping of random scale and offset per channel, with or without gamma. */
RowMapping randomMapping(std::mt19937 &rng, int nchan, const float *gamma) {
    std::uniform_real_distribution<float> u(-2.0f, 2.0f);
    RowMapping map{};
    map.nchan = nchan;
    map.shown = nchan >= 3 ? 3 : 1;
    for (int c = 0; c < kMaxChannels; c++) {
        map.scale[c] = u(rng);
        map.offset[c] = u(rng);
    }
    map.gamma = gamma;
    return map;
}

TEST(ReaderConvert, RowConversionMatchesThePlainLoop) {
    float table[kGammaEntries];
    buildGammaTable(2.2f, table);
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> u(-3.0f, 3.0f);
    for (int pass = 0; pass < 2; pass++) {
        wideKernels() = pass == 0;
        for (int iter = 0; iter < 600; iter++) {
            int nchan = 1 + static_cast<int>(rng() % 4);
            std::size_t pixels = rowPixels(rng, 40);
            RowMapping map = randomMapping(rng, nchan, rng() & 1 ? table : nullptr);
            std::vector<float> floats(pixels * nchan);
            for (float &v : floats) v = rng() % 20 == 0 ? NAN : u(rng);
            std::vector<std::uint16_t> shorts(pixels * nchan);
            for (auto &v : shorts) v = static_cast<std::uint16_t>(rng());
            map.scale[0] *= rng() & 1 ? 1.0f : 40000.0f; /* shorts: span 0..65535 */
            std::vector<std::uint8_t> gotF(pixels * map.shown), gotS(gotF.size());
            convertFloatRow(floats.data(), pixels, map, gotF.data());
            convertShortRow(shorts.data(), pixels, map, gotS.data());
            for (std::size_t p = 0; p < pixels; p++) {
                for (int c = 0; c < map.shown; c++) {
                    std::size_t i = p * nchan + c;
                    float v = normaliseFloat(floats[i], map.scale[c], map.offset[c]);
                    int wantF = map.gamma ? displayGamma(v, table) : displayLinear(v);
                    int wantS = displayShort(normaliseShort(shorts[i], map.scale[c],
                            map.offset[c]), map.gamma);
                    ASSERT_EQ(gotF[p * map.shown + c], wantF)
                            << iter << " pixel " << p << " channel " << c;
                    ASSERT_EQ(gotS[p * map.shown + c], wantS)
                            << iter << " pixel " << p << " channel " << c;
                }
            }
        }
    }
    wideKernels() = true;
}

/*
 * Without gamma the vector kernels find v x 255 + 0.5 in integers: on
 * either side of every step of the display values, and at 0, 1 and the
 * smallest values, every float must show what displayLinear shows, also
 * through a scale and offset of each channel's own.
 */
TEST(ReaderConvert, LinearIsExactNextToEveryDisplayStep) {
    std::vector<float> row;
    for (int want = 1; want <= 255; want++) {
        std::uint32_t lo = 0, hi = bitsOf(1.0f);
        while (lo < hi) {
            std::uint32_t mid = lo + (hi - lo) / 2;
            float v;
            std::memcpy(&v, &mid, 4);
            if (displayLinear(v) >= want) hi = mid; else lo = mid + 1;
        }
        for (std::uint32_t b = lo > 64 ? lo - 64 : 0; b < lo + 64; b++) {
            float v;
            std::memcpy(&v, &b, 4);
            row.push_back(v);
        }
    }
    for (float v : {0.0f, -0.0f, 1.0f, 1e-45f, 1e-38f, 0.001953125f, NAN, -1.0f, 2.0f,
                    INFINITY, -INFINITY}) {
        row.push_back(v);
    }
    while (row.size() % 96 != 0) row.push_back(0.5f);
    for (bool wide : {true, false}) {
        wideKernels() = wide;
        for (int nchan : {1, 3}) {
            for (float scale : {1.0f, 0.75f}) {
                RowMapping map{};
                map.nchan = nchan;
                map.shown = nchan;
                for (int c = 0; c < kMaxChannels; c++) {
                    map.scale[c] = c == 1 ? scale : 1.0f;
                    map.offset[c] = c == 2 ? 0.125f * (1.0f - scale) : 0.0f;
                }
                std::vector<std::uint8_t> got(row.size());
                convertFloatRow(row.data(), row.size() / nchan, map, got.data());
                for (std::size_t i = 0; i < row.size(); i++) {
                    int c = static_cast<int>(i % static_cast<std::size_t>(nchan));
                    float v = normaliseFloat(row[i], map.scale[c], map.offset[c]);
                    ASSERT_EQ(got[i], displayLinear(v)) << "v " << row[i] << " wide "
                            << wide << " nchan " << nchan << " scale " << scale;
                }
            }
        }
    }
    wideKernels() = true;
}

/*
 * The vector kernels may take the display value from a quicker sum where
 * it is far from a rounding boundary: next to every step of the display
 * values, on either side, every float must show what displayGamma shows.
 */
TEST(ReaderConvert, GammaIsExactNextToEveryDisplayStep) {
    const float gammas[] = {2.2f, 0.45f, 1.01f, 100.0f, 0.01f};
    const struct { bool wide, widest; } kernels[] = {
        {true, true}, {true, false}, {false, false}};
    for (float gamma : gammas) {
        float table[kGammaEntries];
        buildGammaTable(gamma, table);
        /* the 64 floats on either side of the first v that shows each value */
        std::vector<float> row;
        for (int want = 1; want <= 255; want++) {
            std::uint32_t lo = 0, hi = bitsOf(1.0f);
            while (lo < hi) {
                std::uint32_t mid = lo + (hi - lo) / 2;
                float v;
                std::memcpy(&v, &mid, 4);
                if (displayGamma(v, table) >= want) hi = mid; else lo = mid + 1;
            }
            for (std::uint32_t b = lo > 64 ? lo - 64 : 0; b < lo + 64; b++) {
                float v;
                std::memcpy(&v, &b, 4);
                row.push_back(v);
            }
        }
        while (row.size() % 48 != 0) row.push_back(1.0f);
        for (auto k : kernels) {
            wideKernels() = k.wide;
            widestKernels() = k.widest;
            for (int nchan : {1, 3}) {
                RowMapping map{};
                map.nchan = nchan;
                map.shown = nchan;
                for (int c = 0; c < kMaxChannels; c++) map.scale[c] = 1.0f;
                map.gamma = table;
                std::vector<std::uint8_t> got(row.size());
                convertFloatRow(row.data(), row.size() / nchan, map, got.data());
                for (std::size_t i = 0; i < row.size(); i++) {
                    ASSERT_EQ(got[i], displayGamma(row[i], table))
                            << "gamma " << gamma << " v " << row[i] << " wide "
                            << k.wide << " widest " << k.widest << " nchan " << nchan;
                }
            }
        }
    }
    wideKernels() = true;
    widestKernels() = true;
}

} // namespace
