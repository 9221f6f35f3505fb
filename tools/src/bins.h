/*
 * bins.h --
 *
 *	The bin of a value among N equal bins over LO..HI, exactly as
 *	floor((v - LO) / (HI - LO) * N) is over the real numbers, HI in the
 *	last bin.  Floating-point arithmetic alone rounds: 11 of 0..22 in 30
 *	bins is bin 15, which (11 / 2 - 0) * (30 / 11) puts into bin 14, and
 *	the double nearest 0.3 (a little below it) of 0..3 in 10 bins is in
 *	bin 0, where (0.3 * 10) / 3 gives 1.
 *
 *	A first guess comes from floating-point arithmetic; it is then moved
 *	by comparing the value with the bins' lower edges, each the least
 *	double that lies in its bin, found once (when first needed) by an
 *	exact comparison of integer multiples of doubles.
 */

#ifndef QUORIXTOOLS_BINS_H
#define QUORIXTOOLS_BINS_H

#include <cstddef>
#include <cstdint>
#include <vector>

/*
 * Whether n * (t - lo) >= k * (hi - lo) over the real numbers: whether t
 * lies in bin k or above.  All finite; n and k below 2^32.
 */
bool atOrAboveEdge(double t, double lo, double hi, std::int64_t n, std::int64_t k);

class BinEdges {
public:
    /* bins bins over lo..hi, finite, lo <= hi; bins from 1 to 2^31. */
    BinEdges(double lo, double hi, std::size_t bins);

    /*
     * The bin of v, finite and within lo..hi.  When lo equals hi every
     * value is in bin 0.
     */
    std::size_t bin(double v);

private:
    /* The least double in bin k (1 <= k < bins). */
    double edge(std::size_t k);
    double findEdge(std::size_t k) const;

    double lo_, hi_;
    std::size_t bins_;
    double width_;              /* hi - lo, or half of it when halved_ */
    bool halved_;
    std::vector<double> edges_; /* edge k at k - 1; NaN while not found */
};

#endif
