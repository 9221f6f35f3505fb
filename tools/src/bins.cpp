/*
 * bins.cpp --
 *
 *	Exact bins of a histogram (see bins.h).
 */

#include "bins.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

/*
 * A non-negative integer of up to 36 64-bit limbs, least significant
 * first: wide enough for any integer multiple (below 2^32) of any finite
 * double, in units of the least subnormal's 2^-53 fraction.
 */
constexpr int kLimbs = 36;
using Wide = std::array<std::uint64_t, kLimbs>;

/* Adds mag * 2^shift (mag below 2^96) to w. */
void addShifted(Wide &w, unsigned __int128 mag, int shift) {
    int limb = shift / 64, bit = shift % 64;
    auto lo = static_cast<std::uint64_t>(mag);
    auto hi = static_cast<std::uint64_t>(mag >> 64);
    std::uint64_t parts[3] = {
        lo << bit,
        (bit ? lo >> (64 - bit) : 0) | (hi << bit),
        bit ? hi >> (64 - bit) : 0,
    };
    std::uint64_t carry = 0;
    for (int i = limb; i < kLimbs; i++) {
        std::uint64_t add = i - limb < 3 ? parts[i - limb] : 0;
        if (add == 0 && carry == 0 && i - limb >= 3) break;
        std::uint64_t s = w[i] + add;
        std::uint64_t c1 = s < add;
        std::uint64_t s2 = s + carry;
        std::uint64_t c2 = s2 < carry;
        w[i] = s2;
        carry = c1 + c2;
    }
}

/*
 * The sign (-1, 0, 1) of the sum of c[i] * x[i] over the real numbers:
 * n (at most 3) finite doubles, |c[i]| below 2^32.
 */
int exactSign(const double *x, const std::int64_t *c, int n) {
    int expo[3] = {};
    unsigned __int128 mag[3] = {};
    bool negative[3] = {};
    int least = std::numeric_limits<int>::max();
    for (int i = 0; i < n; i++) {
        mag[i] = 0;
        if (x[i] == 0 || c[i] == 0) continue;
        int e = 0;
        double f = std::frexp(std::fabs(x[i]), &e); /* |x| = f * 2^e, f in [0.5, 1) */
        auto m = static_cast<std::uint64_t>(std::ldexp(f, 53));
        expo[i] = e - 53;
        std::uint64_t k = c[i] < 0 ? static_cast<std::uint64_t>(-c[i])
                                   : static_cast<std::uint64_t>(c[i]);
        mag[i] = static_cast<unsigned __int128>(m) * k;
        negative[i] = (x[i] < 0) != (c[i] < 0);
        least = std::min(least, expo[i]);
    }
    Wide pos{}, neg{};
    for (int i = 0; i < n; i++) {
        if (mag[i] == 0) continue;
        addShifted(negative[i] ? neg : pos, mag[i], expo[i] - least);
    }
    for (int i = kLimbs - 1; i >= 0; i--) {
        if (pos[i] != neg[i]) return pos[i] > neg[i] ? 1 : -1;
    }
    return 0;
}

/* Doubles as unsigned integers in the same order (-0 just below +0). */
constexpr std::uint64_t kSign = 0x8000000000000000ULL;

std::uint64_t orderKey(double x) {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits & kSign ? ~bits : bits | kSign;
}

double fromOrderKey(std::uint64_t key) {
    std::uint64_t bits = key & kSign ? key & ~kSign : ~key;
    double x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

} // namespace

bool atOrAboveEdge(double t, double lo, double hi, std::int64_t n, std::int64_t k) {
    /* n * (t - lo) - k * (hi - lo) = n * t + (k - n) * lo - k * hi */
    const double x[3] = {t, lo, hi};
    const std::int64_t c[3] = {n, k - n, -k};
    return exactSign(x, c, 3) >= 0;
}

BinEdges::BinEdges(double lo, double hi, std::size_t bins)
    : lo_(lo), hi_(hi), bins_(bins),
      edges_(bins > 1 ? bins - 1 : 0, std::numeric_limits<double>::quiet_NaN()) {
    /* Halved where the width of the range is beyond the doubles. */
    width_ = hi - lo;
    halved_ = !std::isfinite(width_);
    if (halved_) width_ = hi / 2 - lo / 2;
}

std::size_t BinEdges::bin(double v) {
    if (!(hi_ > lo_)) return 0;
    double part = halved_ ? (v / 2 - lo_ / 2) / width_ : (v - lo_) / width_;
    double guess = part * static_cast<double>(bins_);
    std::size_t b = guess < static_cast<double>(bins_) ? static_cast<std::size_t>(guess)
                                                       : bins_ - 1;
    while (b + 1 < bins_ && v >= edge(b + 1)) b++;
    while (b > 0 && v < edge(b)) b--;
    return b;
}

double BinEdges::edge(std::size_t k) {
    double &e = edges_[k - 1];
    if (std::isnan(e)) e = findEdge(k);
    return e;
}

/*
 * The least double t with n * (t - lo) >= k * (hi - lo): it lies above lo
 * (where that fails) and at most at hi (where it holds).  A search over
 * the doubles in their order, from a floating-point guess outwards in
 * growing steps, then halving.
 */
double BinEdges::findEdge(std::size_t k) const {
    const auto n = static_cast<std::int64_t>(bins_);
    const auto kk = static_cast<std::int64_t>(k);
    auto holds = [&](std::uint64_t key) {
        return atOrAboveEdge(fromOrderKey(key), lo_, hi_, n, kk);
    };
    std::uint64_t below = orderKey(lo_), above = orderKey(hi_);
    double guess = lo_ + (hi_ / 2 - lo_ / 2) * (static_cast<double>(k) / static_cast<double>(bins_)) * 2;
    if (std::isfinite(guess) && guess > lo_ && guess < hi_) {
        std::uint64_t g = orderKey(guess);
        if (holds(g)) {
            above = g;
            for (std::uint64_t step = 1; step < above - below; step *= 2) {
                if (!holds(above - step)) {
                    below = above - step;
                    break;
                }
                above -= step;
            }
        } else {
            below = g;
            for (std::uint64_t step = 1; step < above - below; step *= 2) {
                if (holds(below + step)) {
                    above = below + step;
                    break;
                }
                below += step;
            }
        }
    }
    while (above - below > 1) {
        std::uint64_t mid = below + (above - below) / 2;
        if (holds(mid)) above = mid;
        else below = mid;
    }
    return fromOrderKey(above);
}
