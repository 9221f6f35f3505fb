/*
 * statistics.h --
 *
 *	Per-channel statistics over the finite samples: count, minimum,
 *	maximum, mean, population standard deviation, counts of samples that
 *	are not a number or infinite, and exact percentiles.
 *
 *	A percentile p is the ceil(p * n / 100)-th smallest of the n finite
 *	samples, p taken exactly as the decimal it is written as.  It is found
 *	without sorting: the first pass counts the samples by the top 16 bits
 *	of an order-preserving integer key, each further pass counts, within
 *	the bin that holds the wanted rank, the next 16 bits.  8- and 16-bit
 *	samples need the first pass only, 32-bit samples two, 64-bit four.
 *	Large spans of samples are shared among threads, each counting into a
 *	part of its own; the parts are merged at the end of every pass.
 */

#ifndef QUORIXTOOLS_STATISTICS_H
#define QUORIXTOOLS_STATISTICS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <tcl.h>

#include "samples.h"

/* A percentile as written: p = num / den. */
struct Percentile {
    std::string text;
    std::uint64_t num = 0;
    std::uint64_t den = 1;
};

/* Reads "50", "99.9", ".5": a decimal from 0 to 100.  False when it is not. */
bool parsePercentile(const char *text, Percentile *p);

/* The 1-based rank of percentile p among n samples (1 to n; n > 0). */
std::uint64_t percentileRank(const Percentile &p, std::uint64_t n);

/* Parses a Tcl list of percentiles; TCL_ERROR with a message. */
int parsePercentileList(Tcl_Interp *interp, Tcl_Obj *list,
        std::vector<Percentile> *out);

/* The default percentiles: 0.1 1 50 99 99.9. */
std::vector<Percentile> defaultPercentiles();

struct ChannelStats {
    std::uint64_t count = 0;   /* finite samples */
    std::uint64_t nan = 0, posinf = 0, neginf = 0;
    double min = 0, max = 0, mean = 0, std = 0; /* NaN without samples */
    std::vector<double> percentiles;            /* NaN without samples */
};

class Statistics {
public:
    /*
     * channels samples per pixel, interleaved.  Feed every sample with
     * add(), then call nextPass(): while it returns true, feed the same
     * samples again.
     */
    Statistics(SampleType type, int channels,
            const std::vector<Percentile> &percentiles);
    ~Statistics();

    void add(const void *samples, std::size_t pixels);
    /* Counts every later add() on at most n threads (1: the caller's alone). */
    void limitThreads(std::size_t n) { threadLimit_ = n; }
    bool nextPass();
    std::vector<ChannelStats> results() const;
    /*
     * Whether a later pass was fed other samples than the first (other
     * counts per channel, or in the bins that it refines): then nextPass
     * has returned false and the results are not to be used.
     */
    bool changed() const;

    /*
     * The counts and sums of the pass so far as bytes, which load() and
     * merge() take back, in another process too (same host): so the
     * samples can be counted in parts anywhere and the parts added up.
     * Saved after nextPass() returned true, they are the next pass's
     * questions with nothing counted yet.
     */
    std::string save();
    /*
     * Replaces the state by saved bytes of the same sample type, channels
     * and percentiles.  False (the state as it was) for other bytes.
     */
    bool load(const void *bytes, std::size_t size);
    /*
     * Adds the saved counts of other samples in the same pass and of the
     * same questions.  False (nothing added) for other bytes.
     */
    bool merge(const void *bytes, std::size_t size);

    class Impl;

private:
    std::unique_ptr<Impl> makePart() const;
    std::unique_ptr<Impl> loadPart(const void *bytes, std::size_t size) const;

    SampleType type_;
    int channels_;
    std::vector<Percentile> percentiles_;
    std::vector<std::unique_ptr<Impl>> parts_; /* one per thread in use */
    std::size_t threadLimit_ = 0;              /* 0: none */
};

/* The results as a list of dicts, one per channel. */
Tcl_Obj *statsListObj(SampleType type, const std::vector<ChannelStats> &stats,
        const std::vector<Percentile> &percentiles);

#endif
