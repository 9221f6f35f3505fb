/*
 * statistics.cpp --
 *
 *	Statistics of samples: counts, range, moments and exact percentiles
 *	by radix selection over order-preserving keys (see statistics.h).
 */

#include "statistics.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <algorithm>
#include <system_error>
#include <thread>
#include <type_traits>

#include "threads.h"
#include "values.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

/* Whether x is a number and finite, from its bits. */
inline bool isFinite(float x) {
    std::uint32_t u;
    std::memcpy(&u, &x, 4);
    return (u & 0x7F800000u) != 0x7F800000u;
}
inline bool isFinite(double x) {
    std::uint64_t u;
    std::memcpy(&u, &x, 8);
    return (u & 0x7FF0000000000000ULL) != 0x7FF0000000000000ULL;
}
template <class T> inline bool isFinite(T) { return true; }

/* The state of a pass as bytes: fixed-width values in the host's order. */
class StateWriter {
public:
    explicit StateWriter(std::string &out) : out_(out) {}
    template <class V> void put(V v) {
        static_assert(std::is_trivially_copyable<V>::value, "plain values only");
        out_.append(reinterpret_cast<const char *>(&v), sizeof v);
    }
    /* Counts as the range from the first to the last that is not 0. */
    void putCounts(const std::uint64_t *counts, std::size_t n) {
        std::size_t first = 0, last = n;
        while (first < n && counts[first] == 0) first++;
        while (last > first && counts[last - 1] == 0) last--;
        put<std::uint64_t>(first);
        put<std::uint64_t>(last - first);
        out_.append(reinterpret_cast<const char *>(counts + first),
                (last - first) * sizeof *counts);
    }

private:
    std::string &out_;
};

/* Reads what StateWriter wrote; every read checks the bounds. */
class StateReader {
public:
    StateReader(const void *bytes, std::size_t size)
        : p_(static_cast<const std::uint8_t *>(bytes)), end_(p_ + size) {}
    template <class V> bool get(V *v) {
        if (static_cast<std::size_t>(end_ - p_) < sizeof *v) return false;
        std::memcpy(v, p_, sizeof *v);
        p_ += sizeof *v;
        return true;
    }
    /* Counts of n bins, as putCounts wrote them (the rest 0). */
    bool getCounts(std::uint64_t *counts, std::size_t n) {
        std::uint64_t first = 0, len = 0;
        if (!get(&first) || !get(&len) || first > n || len > n - first) return false;
        if (static_cast<std::size_t>(end_ - p_) / sizeof *counts < len) return false;
        std::fill(counts, counts + n, 0);
        std::memcpy(counts + first, p_, static_cast<std::size_t>(len) * sizeof *counts);
        p_ += len * sizeof *counts;
        return true;
    }
    bool atEnd() const { return p_ == end_; }

private:
    const std::uint8_t *p_, *end_;
};

constexpr std::uint32_t kStateMagic = 0x51535431; /* "QST1" */

/* Where a rank (1-based) falls in a histogram: the bin and the rank within. */
struct Place {
    std::uint64_t bin = 0, within = 0;
};

/*
 * The places of several ranks, in one walk over the histogram (the ranks
 * in increasing order).  A rank past the last sample: the last bin.
 */
std::vector<Place> locateAll(const std::uint64_t *hist, std::size_t bins,
        const std::vector<std::uint64_t> &ranks) {
    std::vector<std::size_t> order(ranks.size());
    for (std::size_t i = 0; i < order.size(); i++) order[i] = i;
    std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return ranks[a] < ranks[b]; });
    std::vector<Place> places(ranks.size());
    std::uint64_t before = 0;
    std::size_t b = 0;
    for (std::size_t i : order) {
        while (b < bins && before + hist[b] < ranks[i]) before += hist[b++];
        places[i] = b < bins ? Place{b, ranks[i] - before} : Place{bins - 1, hist[bins - 1]};
    }
    return places;
}

/* The ranks of the percentiles among n samples. */
std::vector<std::uint64_t> ranksOf(const std::vector<Percentile> &ps, std::uint64_t n) {
    std::vector<std::uint64_t> ranks;
    for (const Percentile &p : ps) ranks.push_back(percentileRank(p, n));
    return ranks;
}

/*
 * The counts of the next 16 bits (the digit) of the keys in one bucket.
 * While they are few the digits themselves are kept, and sorted when
 * asked for a rank; past kFewDigits, 65,536 counts.  A refinement then
 * costs what its samples need, not 512 KB for each bucket, channel and
 * thread, and gives the same digit and rank as a full histogram.
 */
class DigitCounts {
public:
    static constexpr std::size_t kDigits = 65536;
    static constexpr std::size_t kFewDigits = 8192;

    /* Empty, room made for expected digits while they are few. */
    void reset(std::uint64_t expected) {
        few_.clear();
        counts_.clear();
        counts_.shrink_to_fit();
        total_ = 0;
        few_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(expected, kFewDigits)));
    }

    void add(std::uint16_t digit) {
        total_++;
        if (!counts_.empty()) {
            counts_[digit]++;
            return;
        }
        few_.push_back(digit);
        if (few_.size() > kFewDigits) spread();
    }

    /* Adds what another part counted in the same bucket. */
    void merge(const DigitCounts &o) {
        if (o.counts_.empty()) {
            for (std::uint16_t d : o.few_) add(d);
            return;
        }
        if (counts_.empty()) spread();
        for (std::size_t d = 0; d < kDigits; d++) counts_[d] += o.counts_[d];
        total_ += o.total_;
    }

    std::uint64_t total() const { return total_; }

    void save(StateWriter &w) const {
        w.put<std::uint64_t>(total_);
        w.put<std::uint8_t>(counts_.empty() ? 0 : 1);
        if (counts_.empty()) {
            w.put<std::uint64_t>(few_.size());
            for (std::uint16_t d : few_) w.put(d);
        } else {
            w.putCounts(counts_.data(), kDigits);
        }
    }

    bool load(StateReader &r) {
        std::uint8_t spread = 0;
        if (!r.get(&total_) || !r.get(&spread)) return false;
        few_.clear();
        counts_.clear();
        if (spread) {
            counts_.assign(kDigits, 0);
            if (!r.getCounts(counts_.data(), kDigits)) return false;
            std::uint64_t sum = 0;
            for (std::uint64_t c : counts_) sum += c;
            return sum == total_;
        }
        std::uint64_t n = 0;
        if (!r.get(&n) || n != total_ || n > kFewDigits) return false;
        few_.resize(static_cast<std::size_t>(n));
        for (std::uint16_t &d : few_) {
            if (!r.get(&d)) return false;
        }
        return true;
    }

    /*
     * Where rank (1-based) falls: the digit, the rank among the keys with
     * that digit, and how many have it.  Past the last key: digit 65535.
     */
    void locate(std::uint64_t rank, std::uint64_t *digit, std::uint64_t *within,
            std::uint64_t *withDigit) {
        if (counts_.empty()) {
            /* As the counts would give it, also for a rank of 0 or past the end. */
            std::sort(few_.begin(), few_.end());
            const bool inside = rank >= 1 && rank <= few_.size();
            std::uint16_t d = inside ? few_[rank - 1] : rank == 0 ? 0 : 0xFFFF;
            auto first = std::lower_bound(few_.begin(), few_.end(), d);
            auto last = std::upper_bound(first, few_.end(), d);
            auto before = static_cast<std::uint64_t>(first - few_.begin());
            *digit = d;
            *withDigit = static_cast<std::uint64_t>(last - first);
            *within = inside ? rank - before : rank == 0 ? 0 : *withDigit;
            return;
        }
        std::uint64_t before = 0;
        for (std::size_t d = 0; d < kDigits; d++) {
            if (before + counts_[d] >= rank) {
                *digit = d;
                *within = rank - before;
                *withDigit = counts_[d];
                return;
            }
            before += counts_[d];
        }
        *digit = kDigits - 1;
        *within = *withDigit = counts_[kDigits - 1];
    }

private:
    /* From the digits to their counts. */
    void spread() {
        counts_.assign(kDigits, 0);
        for (std::uint16_t d : few_) counts_[d]++;
        few_.clear();
        few_.shrink_to_fit();
    }

    std::vector<std::uint16_t> few_;
    std::vector<std::uint64_t> counts_;
    std::uint64_t total_ = 0;
};

} // namespace

class Statistics::Impl {
public:
    virtual ~Impl() = default;
    virtual void add(const void *samples, std::size_t pixels) = 0;
    virtual bool nextPass() = 0;
    virtual std::vector<ChannelStats> results() const = 0;
    /* Adds what another part (same type, channels, pass) counted. */
    virtual void merge(Impl &other) = 0;
    /* Takes over another part's queries for the pass it is in, zeroed. */
    virtual void follow(const Impl &other) = 0;
    virtual int pass() const = 0;
    /* Whether a pass saw other samples than the first. */
    virtual bool changed() const = 0;
    /* The state as bytes, and back (false for bytes that are not one). */
    virtual void save(StateWriter &w) const = 0;
    virtual bool load(StateReader &r) = 0;
    /* Whether other counted the same step: same pass, same buckets refined. */
    virtual bool sameStep(const Impl &other) const = 0;
};

namespace {

template <class T>
class TypedStats : public Statistics::Impl {
    using Key = SampleKey<T>;
    static constexpr int kBits = Key::bits;
    static constexpr int kDigit = kBits >= 16 ? 16 : 8;
    static constexpr std::size_t kBins = std::size_t(1) << kDigit;
    static constexpr int kLevels = kBits >= 16 ? kBits / 16 : 1;
    /* Wide types: tracked moments and range, and refinement passes. */
    static constexpr bool kWide = kBits > 16;
    /*
     * Double samples far from 0 overflow a sum of squares (beyond about
     * 1e154) or even of values.  Their moments are also summed scaled by
     * 2^-540, exact for every sample that matters then, and those sums are
     * used when the plain ones are not finite.
     */
    static constexpr bool kHuge = std::is_same<T, double>::value;
    static constexpr double kDown = 0x1p-540;
    static constexpr double kUp = 0x1p540;

    /* Sums of the samples' deviations d from a shift, and of d squared. */
    struct Sums {
        double s1 = 0, s2 = 0;
        /* Adds a part's sums over n samples about a shift d above this one's. */
        void merge(const Sums &b, double d, double n) {
            s2 += b.s2 + 2 * d * b.s1 + n * d * d;
            s1 += b.s1 + n * d;
        }
        /*
         * The mean and standard deviation of n samples about shift, all in
         * units of unit; false when the sums did not stay finite.
         */
        bool moments(double shift, double n, double unit, double *mean,
                double *stdev) const {
            double var = (s2 - s1 * s1 / n) / n;
            *mean = (shift + s1 / n) * unit;
            *stdev = std::sqrt(var > 0 ? var : 0) * unit;
            return std::isfinite(*mean) && std::isfinite(var);
        }
    };
    struct Query {
        std::uint64_t rank;   /* within the samples of prefix */
        std::uint64_t prefix; /* key bits known so far */
        std::uint64_t inPrefix = 0; /* samples with that prefix, as counted */
        double value = kNaN;
    };
    struct Slot {
        std::uint64_t prefix = 0;
        DigitCounts digits;
        std::uint64_t expected = 0; /* samples the last pass had there */
    };
    struct Channel {
        std::vector<std::uint64_t> hist1 = std::vector<std::uint64_t>(kBins);
        std::uint64_t count = 0, nan = 0, posinf = 0, neginf = 0;
        double min = kNaN, max = kNaN, shift = 0, ssd = 0;
        Sums plain, scaled;  /* scaled (and ssds): kHuge only */
        double ssds = 0;
        double mean = kNaN, stdev = kNaN;
        bool haveShift = false;
        std::vector<Query> queries;
        std::vector<Slot> slots;
        std::vector<std::uint8_t> filter;
        std::uint64_t passCount = 0; /* finite samples of a later pass */
        /* Wide types: the keys of a few finite samples, in data order, and
           where each span added ends among them. */
        std::vector<std::uint64_t> keys;
        std::vector<std::size_t> keySpans;
        bool keysKept = true;
    };
    /*
     * Up to this many samples a channel keeps their keys in the first pass,
     * and a small image's percentiles come from sorting them: no pass over
     * histograms of 65536 bins each (most of the time for a small file).
     */
    static constexpr std::size_t kKeptKeys = std::size_t(1) << 14;

public:
    TypedStats(int channels, const std::vector<Percentile> &percentiles)
        : nchan_(channels), percentiles_(percentiles), ch_(channels) {}

    void add(const void *samples, std::size_t pixels) override {
        const T *s = static_cast<const T *>(samples);
        switch (nchan_) {
        case 1: dispatch<1>(s, pixels); break;
        case 2: dispatch<2>(s, pixels); break;
        case 3: dispatch<3>(s, pixels); break;
        default: dispatch<4>(s, pixels); break;
        }
    }

    bool nextPass() override {
        if (changed_) return false;
        if (pass_ > 1 && !samePassCounts()) {
            /* The samples differ from the first pass's: no result. */
            changed_ = true;
            for (Channel &c : ch_) {
                for (Query &q : c.queries) q.value = kNaN;
                c.slots.clear();
            }
            return false;
        }
        if (pass_ == 1) {
            if (finishFromKeys()) return false;
            bool more = false;
            for (Channel &c : ch_) more |= finishFirstPass(c);
            if (!more) return false;
            pass_ = 2;
            return true;
        }
        for (Channel &c : ch_) {
            if (pass_ == 2) {
                if (c.count > 0) c.stdev = deviation(c.ssd, c.ssds, c.count);
            }
            refine(c);
        }
        if (pass_ == kLevels) {
            for (Channel &c : ch_) {
                for (Query &q : c.queries) q.value = Key::value(q.prefix);
                c.slots.clear();
            }
            return false;
        }
        for (Channel &c : ch_) makeSlots(c);
        pass_++;
        return true;
    }

    int pass() const override { return pass_; }
    bool changed() const override { return changed_; }

    /*
     * Everything a pass has counted and what it asks for next.  The first
     * pass's histograms travel only while it runs; the keys a small image
     * keeps are left behind (the histograms' passes then decide, to the
     * same values).
     */
    void save(StateWriter &w) const override {
        w.put<std::int32_t>(pass_);
        w.put<std::uint8_t>(changed_ ? 1 : 0);
        for (const Channel &c : ch_) {
            for (std::uint64_t v : {c.count, c.nan, c.posinf, c.neginf, c.passCount}) w.put(v);
            for (double v : {c.min, c.max, c.shift, c.ssd, c.ssds, c.plain.s1, c.plain.s2,
                     c.scaled.s1, c.scaled.s2, c.mean, c.stdev}) {
                w.put(v);
            }
            w.put<std::uint8_t>(c.haveShift ? 1 : 0);
            if (pass_ == 1) w.putCounts(c.hist1.data(), kBins);
            w.put<std::uint64_t>(c.queries.size());
            for (const Query &q : c.queries) {
                w.put(q.rank);
                w.put(q.prefix);
                w.put(q.inPrefix);
                w.put(q.value);
            }
            w.put<std::uint64_t>(c.slots.size());
            for (const Slot &slot : c.slots) {
                w.put(slot.prefix);
                w.put(slot.expected);
                slot.digits.save(w);
            }
            std::vector<std::uint16_t> marked;
            for (std::size_t i = 0; i < c.filter.size(); i++) {
                if (c.filter[i]) marked.push_back(static_cast<std::uint16_t>(i));
            }
            w.put<std::uint64_t>(marked.size());
            for (std::uint16_t i : marked) w.put(i);
        }
    }

    bool load(StateReader &r) override {
        std::int32_t pass = 0;
        std::uint8_t changed = 0;
        if (!r.get(&pass) || !r.get(&changed) || pass < 1 || pass > kLevels) return false;
        pass_ = pass;
        changed_ = changed != 0;
        for (Channel &c : ch_) {
            std::uint8_t haveShift = 0;
            std::uint64_t n = 0;
            bool ok = r.get(&c.count) && r.get(&c.nan) && r.get(&c.posinf) && r.get(&c.neginf)
                    && r.get(&c.passCount) && r.get(&c.min) && r.get(&c.max) && r.get(&c.shift)
                    && r.get(&c.ssd) && r.get(&c.ssds) && r.get(&c.plain.s1)
                    && r.get(&c.plain.s2) && r.get(&c.scaled.s1) && r.get(&c.scaled.s2)
                    && r.get(&c.mean) && r.get(&c.stdev) && r.get(&haveShift);
            if (!ok) return false;
            c.haveShift = haveShift != 0;
            c.keysKept = false;
            std::vector<std::uint64_t>().swap(c.keys);
            std::vector<std::size_t>().swap(c.keySpans);
            if (pass_ == 1 && !r.getCounts(c.hist1.data(), kBins)) return false;
            if (!r.get(&n) || n > percentiles_.size()) return false;
            c.queries.assign(static_cast<std::size_t>(n), Query{});
            for (Query &q : c.queries) {
                if (!r.get(&q.rank) || !r.get(&q.prefix) || !r.get(&q.inPrefix)
                        || !r.get(&q.value)) {
                    return false;
                }
            }
            if (!r.get(&n) || n > percentiles_.size()) return false;
            c.slots.assign(static_cast<std::size_t>(n), Slot{});
            for (Slot &slot : c.slots) {
                if (!r.get(&slot.prefix) || !r.get(&slot.expected) || !slot.digits.load(r)) {
                    return false;
                }
            }
            if (!r.get(&n) || n > 65536) return false;
            c.filter.assign(n > 0 ? 65536 : 0, 0);
            for (std::uint64_t i = 0; i < n; i++) {
                std::uint16_t at = 0;
                if (!r.get(&at)) return false;
                c.filter[at] = 1;
            }
            if (pass_ > 1 && c.filter.empty()) c.filter.assign(65536, 0);
        }
        return true;
    }

    bool sameStep(const Statistics::Impl &other) const override {
        const auto &o = static_cast<const TypedStats &>(other);
        if (pass_ != o.pass_) return false;
        for (std::size_t c = 0; c < ch_.size() && pass_ > 1; c++) {
            if (ch_[c].slots.size() != o.ch_[c].slots.size()) return false;
            for (std::size_t i = 0; i < ch_[c].slots.size(); i++) {
                if (ch_[c].slots[i].prefix != o.ch_[c].slots[i].prefix) return false;
            }
        }
        return true;
    }

    void merge(Statistics::Impl &other) override {
        auto &o = static_cast<TypedStats &>(other);
        for (std::size_t c = 0; c < ch_.size(); c++) {
            Channel &a = ch_[c];
            Channel &b = o.ch_[c];
            if (pass_ > 1) {
                a.ssd += b.ssd;
                a.ssds += b.ssds;
                a.passCount += b.passCount;
                for (std::size_t i = 0; i < a.slots.size() && i < b.slots.size(); i++) {
                    a.slots[i].digits.merge(b.slots[i].digits);
                }
                continue;
            }
            for (std::size_t k = 0; k < kBins; k++) a.hist1[k] += b.hist1[k];
            /* Keys kept by one part only: the histograms' passes decide. */
            a.keysKept = false;
            if constexpr (kWide) {
                a.nan += b.nan;
                a.posinf += b.posinf;
                a.neginf += b.neginf;
                if (b.haveShift) {
                    if (!a.haveShift) {
                        a.shift = b.shift;
                        a.plain = b.plain;
                        a.scaled = b.scaled;
                        a.min = b.min;
                        a.max = b.max;
                        a.haveShift = true;
                    } else {
                        /* b's sums about a's shift */
                        double n = static_cast<double>(b.count);
                        a.plain.merge(b.plain, b.shift - a.shift, n);
                        a.scaled.merge(b.scaled, b.shift * kDown - a.shift * kDown, n);
                        a.min = b.min < a.min ? b.min : a.min;
                        a.max = b.max > a.max ? b.max : a.max;
                    }
                }
                a.count += b.count;
            }
        }
    }

    void follow(const Statistics::Impl &other) override {
        const auto &o = static_cast<const TypedStats &>(other);
        pass_ = o.pass_;
        for (std::size_t c = 0; c < ch_.size(); c++) {
            Channel &b = ch_[c];
            const Channel &a = o.ch_[c];
            b.mean = a.mean;
            b.ssd = 0;
            b.ssds = 0;
            b.passCount = 0;
            b.queries = a.queries;
            b.filter = a.filter;
            b.slots.resize(a.slots.size());
            for (std::size_t i = 0; i < a.slots.size(); i++) {
                b.slots[i].prefix = a.slots[i].prefix;
                b.slots[i].expected = a.slots[i].expected;
                b.slots[i].digits.reset(0);
            }
        }
    }

    std::vector<ChannelStats> results() const override {
        std::vector<ChannelStats> out(ch_.size());
        for (std::size_t i = 0; i < ch_.size(); i++) {
            const Channel &c = ch_[i];
            ChannelStats &r = out[i];
            r.count = c.count;
            r.nan = c.nan;
            r.posinf = c.posinf;
            r.neginf = c.neginf;
            r.min = c.min;
            r.max = c.max;
            r.mean = c.mean;
            r.std = c.stdev;
            for (std::size_t q = 0; q < percentiles_.size(); q++) {
                r.percentiles.push_back(q < c.queries.size() ? c.queries[q].value : kNaN);
            }
        }
        return out;
    }

private:
    template <int N> void dispatch(const T *s, std::size_t pixels) {
        if (pass_ == 1) {
            if constexpr (kWide) firstPassWide<N>(s, pixels);
            else firstPassNarrow<N>(s, pixels);
        } else {
            if constexpr (kWide) refinePass<N>(s, pixels);
        }
    }

    /* 8- and 16-bit samples: the histogram of every value says it all. */
    template <int N> void firstPassNarrow(const T *s, std::size_t pixels) {
        std::uint64_t *h[N];
        for (int c = 0; c < N; c++) h[c] = ch_[c].hist1.data();
        for (std::size_t p = 0; p < pixels; p++, s += N) {
            for (int c = 0; c < N; c++) h[c][Key::key(s[c])]++;
        }
    }

    /* Keeps the keys of a span's finite samples while there are few. */
    template <int N> void keepKeys(const T *s, std::size_t pixels) {
        for (int c = 0; c < N; c++) {
            Channel &ch = ch_[c];
            if (!ch.keysKept) continue;
            if (percentiles_.empty() || pixels > kKeptKeys - ch.keys.size()) {
                ch.keysKept = false;
                std::vector<std::uint64_t>().swap(ch.keys);
                std::vector<std::size_t>().swap(ch.keySpans);
                continue;
            }
            for (std::size_t p = 0; p < pixels; p++) {
                T x = s[p * N + static_cast<std::size_t>(c)];
                if (isFinite(x)) ch.keys.push_back(Key::key(x));
            }
            ch.keySpans.push_back(ch.keys.size());
        }
    }

    /*
     * Ends after the first pass when every channel kept all its keys: the
     * sum of squares about the mean summed as the second pass sums it (in
     * data order, span by span), and the percentiles as the ranked keys.
     * False otherwise.
     */
    bool finishFromKeys() {
        if constexpr (!kWide) {
            return false;
        } else {
            if (percentiles_.empty()) return false;
            for (const Channel &c : ch_) {
                if (!c.keysKept || c.keys.size() != c.count) return false;
            }
            for (Channel &c : ch_) {
                if (c.count == 0) {
                    c.min = c.max = kNaN;
                    continue;
                }
                double n = static_cast<double>(c.count);
                if (!c.plain.moments(c.shift, n, 1.0, &c.mean, &c.stdev) && kHuge) {
                    c.scaled.moments(c.shift * kDown, n, kUp, &c.mean, &c.stdev);
                }
                double ssd = 0, ssds = 0;
                const double meanS = c.mean * kDown;
                std::size_t from = 0;
                for (std::size_t to : c.keySpans) {
                    double spanSsd = 0, spanSsds = 0;
                    for (std::size_t i = from; i < to; i++) {
                        double d = Key::value(c.keys[i]) - c.mean;
                        spanSsd += d * d;
                        if constexpr (kHuge) {
                            double ds = Key::value(c.keys[i]) * kDown - meanS;
                            spanSsds += ds * ds;
                        }
                    }
                    ssd += spanSsd;
                    ssds += spanSsds;
                    from = to;
                }
                c.stdev = deviation(ssd, ssds, c.count);
                std::sort(c.keys.begin(), c.keys.end());
                for (const Percentile &p : percentiles_) {
                    Query q;
                    q.rank = 0;
                    q.prefix = c.keys[percentileRank(p, c.count) - 1];
                    q.value = Key::value(q.prefix);
                    c.queries.push_back(q);
                }
                std::vector<std::uint64_t>().swap(c.keys);
                std::vector<std::size_t>().swap(c.keySpans);
            }
            return true;
        }
    }

    template <int N> void firstPassWide(const T *s, std::size_t pixels) {
        keepKeys<N>(s, pixels);
        std::uint64_t *h[N];
        double s1[N], s2[N], shift[N], s1s[N], s2s[N], shiftS[N];
        T lo[N], hi[N];
        std::uint64_t count[N], nan[N], posinf[N], neginf[N];
        const std::size_t total = pixels * N;
        for (int c = 0; c < N; c++) {
            Channel &ch = ch_[c];
            if (!ch.haveShift) {
                for (std::size_t i = c; i < total; i += N) {
                    if (isFinite(s[i])) {
                        ch.shift = static_cast<double>(s[i]);
                        ch.min = ch.max = ch.shift;
                        ch.haveShift = true;
                        break;
                    }
                }
            }
            h[c] = ch.hist1.data();
            s1[c] = ch.plain.s1;
            s2[c] = ch.plain.s2;
            shift[c] = ch.shift;
            s1s[c] = ch.scaled.s1;
            s2s[c] = ch.scaled.s2;
            shiftS[c] = ch.shift * kDown;
            lo[c] = static_cast<T>(ch.haveShift ? ch.min : 0);
            hi[c] = static_cast<T>(ch.haveShift ? ch.max : 0);
            count[c] = ch.count;
            nan[c] = ch.nan;
            posinf[c] = ch.posinf;
            neginf[c] = ch.neginf;
        }
        for (std::size_t p = 0; p < pixels; p++, s += N) {
            for (int c = 0; c < N; c++) {
                T x = s[c];
                if constexpr (std::is_floating_point<T>::value) {
                    if (!isFinite(x)) {
                        if (x != x) nan[c]++;
                        else if (x > 0) posinf[c]++;
                        else neginf[c]++;
                        continue;
                    }
                }
                h[c][Key::key(x) >> (kBits - 16)]++;
                count[c]++;
                double d = static_cast<double>(x) - shift[c];
                s1[c] += d;
                s2[c] += d * d;
                if constexpr (kHuge) {
                    double ds = static_cast<double>(x) * kDown - shiftS[c];
                    s1s[c] += ds;
                    s2s[c] += ds * ds;
                }
                lo[c] = x < lo[c] ? x : lo[c];
                hi[c] = x > hi[c] ? x : hi[c];
            }
        }
        for (int c = 0; c < N; c++) {
            Channel &ch = ch_[c];
            ch.plain = {s1[c], s2[c]};
            ch.scaled = {s1s[c], s2s[c]};
            ch.count = count[c];
            ch.nan = nan[c];
            ch.posinf = posinf[c];
            ch.neginf = neginf[c];
            if (ch.haveShift) {
                ch.min = static_cast<double>(lo[c]);
                ch.max = static_cast<double>(hi[c]);
            }
        }
    }

    /* Settles what the first pass gives; true when a refinement pass is due. */
    bool finishFirstPass(Channel &c) {
        if constexpr (!kWide) {
            finishNarrow(c);
            return false;
        } else {
            if (c.count == 0) {
                c.min = c.max = kNaN;
                return false;
            }
            double n = static_cast<double>(c.count);
            if (!c.plain.moments(c.shift, n, 1.0, &c.mean, &c.stdev) && kHuge) {
                c.scaled.moments(c.shift * kDown, n, kUp, &c.mean, &c.stdev);
            }
            if (percentiles_.empty()) return false;
            for (const Place &at : locateAll(c.hist1.data(), kBins,
                         ranksOf(percentiles_, c.count))) {
                Query q;
                q.rank = at.within;
                q.prefix = at.bin;
                q.inPrefix = c.hist1[at.bin];
                c.queries.push_back(q);
            }
            c.ssd = 0;
            c.ssds = 0;
            makeSlots(c);
            return true;
        }
    }

    void finishNarrow(Channel &c) {
        const std::uint64_t *h = c.hist1.data();
        std::uint64_t n = 0;
        double sum = 0;
        std::size_t first = kBins, last = 0;
        for (std::size_t k = 0; k < kBins; k++) {
            if (h[k] == 0) continue;
            if (first == kBins) first = k;
            last = k;
            n += h[k];
            sum += Key::value(k) * static_cast<double>(h[k]);
        }
        c.count = n;
        if (n == 0) return;
        c.min = Key::value(first);
        c.max = Key::value(last);
        c.mean = sum / static_cast<double>(n);
        double ssd = 0;
        for (std::size_t k = first; k <= last; k++) {
            if (h[k] == 0) continue;
            double d = Key::value(k) - c.mean;
            ssd += d * d * static_cast<double>(h[k]);
        }
        c.stdev = std::sqrt(ssd / static_cast<double>(n));
        for (const Place &at : locateAll(h, kBins, ranksOf(percentiles_, n))) {
            Query q;
            q.rank = 0;
            q.prefix = at.bin;
            q.value = Key::value(at.bin);
            c.queries.push_back(q);
        }
    }

    /* The standard deviation from the sums of squares about the mean. */
    static double deviation(double ssd, double ssds, std::uint64_t count) {
        double n = static_cast<double>(count);
        if (kHuge && !std::isfinite(ssd)) return std::sqrt(ssds / n) * kUp;
        return std::sqrt(ssd / n);
    }

    /* One slot per distinct prefix of the channel's queries. */
    void makeSlots(Channel &c) {
        c.slots.clear();
        c.filter.assign(65536, 0);
        c.passCount = 0;
        int shiftTop = 16 * (pass_ == 1 ? 1 : pass_) - 16;
        for (const Query &q : c.queries) {
            bool found = false;
            for (const Slot &s : c.slots) found |= s.prefix == q.prefix;
            if (!found) {
                c.slots.emplace_back();
                c.slots.back().prefix = q.prefix;
                c.slots.back().expected = q.inPrefix;
                c.slots.back().digits.reset(q.inPrefix);
            }
            c.filter[(q.prefix >> shiftTop) & 0xFFFF] = 1;
        }
    }

    /*
     * Whether the pass just made counted what the first did: as many
     * finite samples in each channel, and in each slot as many as the
     * pass before had with its prefix.
     */
    bool samePassCounts() const {
        for (const Channel &c : ch_) {
            if (c.passCount != c.count) return false;
            for (const Slot &s : c.slots) {
                if (s.digits.total() != s.expected) return false;
            }
        }
        return true;
    }

    /* Narrows each query by the 16 bits counted in its slot. */
    void refine(Channel &c) {
        for (Query &q : c.queries) {
            for (Slot &s : c.slots) {
                if (s.prefix != q.prefix) continue;
                std::uint64_t digit = 0, within = 0, withDigit = 0;
                s.digits.locate(q.rank, &digit, &within, &withDigit);
                q.prefix = (q.prefix << 16) | digit;
                q.rank = within;
                q.inPrefix = withDigit;
                break;
            }
        }
    }

    template <int N> void refinePass(const T *s, std::size_t pixels) {
        const int known = 16 * (pass_ - 1);     /* key bits in a prefix */
        const int prefixShift = kBits - known;
        const int digitShift = kBits - known - 16;
        const int topShift = kBits - 16;
        const bool second = pass_ == 2;
        /* The hot values in locals: no loop-carried store through memory. */
        double ssd[N], mean[N], ssds[N], meanS[N];
        std::uint64_t finite[N];
        const std::uint8_t *filter[N];
        for (int c = 0; c < N; c++) {
            finite[c] = 0;
            ssd[c] = 0;
            mean[c] = ch_[c].mean;
            ssds[c] = 0;
            meanS[c] = ch_[c].mean * kDown;
            filter[c] = ch_[c].filter.data();
        }
        for (std::size_t p = 0; p < pixels; p++, s += N) {
            for (int c = 0; c < N; c++) {
                T x = s[c];
                if (!isFinite(x)) continue;
                finite[c]++;
                if (second) {
                    double d = static_cast<double>(x) - mean[c];
                    ssd[c] += d * d;
                    if constexpr (kHuge) {
                        double ds = static_cast<double>(x) * kDown - meanS[c];
                        ssds[c] += ds * ds;
                    }
                }
                std::uint64_t key = Key::key(x);
                if (!filter[c][key >> topShift]) continue;
                std::uint64_t prefix = key >> prefixShift;
                for (Slot &slot : ch_[c].slots) {
                    if (slot.prefix == prefix) {
                        slot.digits.add(static_cast<std::uint16_t>((key >> digitShift) & 0xFFFF));
                        break;
                    }
                }
            }
        }
        for (int c = 0; c < N; c++) {
            ch_[c].ssd += ssd[c];
            ch_[c].ssds += ssds[c];
            ch_[c].passCount += finite[c];
        }
    }

    int nchan_;
    int pass_ = 1;
    bool changed_ = false;
    std::vector<Percentile> percentiles_;
    std::vector<Channel> ch_;
};

} // namespace

namespace {

/* Spans of fewer samples are counted on the caller's thread alone. */
constexpr std::size_t kParallelSamples = 1u << 18;

/* Threads that share a large span: the processor's, at most 8. */
std::size_t threadCount() {
    return toolThreads(8);
}

} // namespace

Statistics::Statistics(SampleType type, int channels,
        const std::vector<Percentile> &percentiles)
    : type_(type), channels_(channels), percentiles_(percentiles) {
    parts_.push_back(makePart());
}

Statistics::~Statistics() = default;

std::unique_ptr<Statistics::Impl> Statistics::makePart() const {
    return withSampleType(type_, [&](auto *tag) -> std::unique_ptr<Impl> {
        using T = std::remove_pointer_t<decltype(tag)>;
        return std::make_unique<TypedStats<T>>(channels_, percentiles_);
    });
}

/*
 * A large span is cut into one slice per thread, each counted by a part
 * of its own; the parts are merged at the end of every pass.
 */
void Statistics::add(const void *samples, std::size_t pixels) {
    std::size_t threads = threadCount();
    if (threadLimit_ > 0) threads = std::min(threads, threadLimit_);
    if (pixels * static_cast<std::size_t>(channels_) < kParallelSamples || threads < 2) {
        parts_[0]->add(samples, pixels);
        return;
    }
    while (parts_.size() < threads) {
        parts_.push_back(makePart());
        if (parts_[0]->pass() > 1) parts_.back()->follow(*parts_[0]);
    }
    const std::size_t pixelBytes = sampleBytes(type_) * static_cast<std::size_t>(channels_);
    const auto *bytes = static_cast<const std::uint8_t *>(samples);
    const std::size_t per = pixels / threads;
    std::vector<std::thread> workers;
    for (std::size_t t = 1; t < threads; t++) {
        const std::uint8_t *start = bytes + t * per * pixelBytes;
        std::size_t n = t + 1 == threads ? pixels - t * per : per;
        Impl *part = parts_[t].get();
        try {
            workers.emplace_back([part, start, n] { part->add(start, n); });
        } catch (const std::system_error &) {
            part->add(start, n); /* no thread to be had: here, then */
        }
    }
    parts_[0]->add(samples, per);
    for (std::thread &w : workers) w.join();
}

bool Statistics::nextPass() {
    for (std::size_t t = 1; t < parts_.size(); t++) parts_[0]->merge(*parts_[t]);
    bool more = parts_[0]->nextPass();
    if (more) {
        for (std::size_t t = 1; t < parts_.size(); t++) parts_[t]->follow(*parts_[0]);
    }
    return more;
}

std::vector<ChannelStats> Statistics::results() const {
    return parts_[0]->results();
}

bool Statistics::changed() const {
    return parts_[0]->changed();
}

std::string Statistics::save() {
    for (std::size_t t = 1; t < parts_.size(); t++) parts_[0]->merge(*parts_[t]);
    parts_.resize(1);
    std::string out;
    StateWriter w(out);
    w.put(kStateMagic);
    w.put<std::int32_t>(static_cast<std::int32_t>(type_));
    w.put<std::int32_t>(channels_);
    w.put<std::uint64_t>(percentiles_.size());
    for (const Percentile &p : percentiles_) {
        w.put(p.num);
        w.put(p.den);
    }
    parts_[0]->save(w);
    return out;
}

std::unique_ptr<Statistics::Impl> Statistics::loadPart(const void *bytes, std::size_t size) const {
    StateReader r(bytes, size);
    std::uint32_t magic = 0;
    std::int32_t type = 0, channels = 0;
    std::uint64_t count = 0;
    if (!r.get(&magic) || magic != kStateMagic || !r.get(&type) || !r.get(&channels)
            || type != static_cast<std::int32_t>(type_) || channels != channels_
            || !r.get(&count) || count != percentiles_.size()) {
        return nullptr;
    }
    for (const Percentile &p : percentiles_) {
        std::uint64_t num = 0, den = 0;
        if (!r.get(&num) || !r.get(&den) || num != p.num || den != p.den) return nullptr;
    }
    std::unique_ptr<Impl> part = makePart();
    if (!part->load(r) || !r.atEnd()) return nullptr;
    return part;
}

bool Statistics::load(const void *bytes, std::size_t size) {
    std::unique_ptr<Impl> part = loadPart(bytes, size);
    if (part == nullptr) return false;
    parts_.clear();
    parts_.push_back(std::move(part));
    return true;
}

bool Statistics::merge(const void *bytes, std::size_t size) {
    std::unique_ptr<Impl> part = loadPart(bytes, size);
    if (part == nullptr || !parts_[0]->sameStep(*part)) return false;
    parts_.push_back(std::move(part));
    return true;
}

bool parsePercentile(const char *text, Percentile *p) {
    std::uint64_t num = 0, den = 1;
    int digits = 0;
    bool point = false;
    const char *s = text;
    for (; *s != '\0'; s++) {
        if (*s == '.' && !point) {
            point = true;
            continue;
        }
        if (*s < '0' || *s > '9' || ++digits > 18) return false;
        num = num * 10 + static_cast<std::uint64_t>(*s - '0');
        if (point) den *= 10;
    }
    if (digits == 0 || num > 100 * den) return false;
    p->text = text;
    p->num = num;
    p->den = den;
    return true;
}

std::uint64_t percentileRank(const Percentile &p, std::uint64_t n) {
    unsigned __int128 product = static_cast<unsigned __int128>(p.num) * n;
    unsigned __int128 div = static_cast<unsigned __int128>(p.den) * 100;
    auto k = static_cast<std::uint64_t>((product + div - 1) / div);
    if (k < 1) k = 1;
    return k > n ? n : k;
}

int parsePercentileList(Tcl_Interp *interp, Tcl_Obj *list,
        std::vector<Percentile> *out) {
    Tcl_Size count = 0;
    Tcl_Obj **items = nullptr;
    if (Tcl_ListObjGetElements(interp, list, &count, &items) != TCL_OK) {
        return TCL_ERROR;
    }
    out->clear();
    for (Tcl_Size i = 0; i < count; i++) {
        Percentile p;
        if (!parsePercentile(Tcl_GetString(items[i]), &p)) {
            return toolError(interp, std::string("invalid percentile \"")
                    + Tcl_GetString(items[i])
                    + "\": should be a decimal number from 0 to 100",
                    "PERCENTILE");
        }
        out->push_back(p);
    }
    return TCL_OK;
}

std::vector<Percentile> defaultPercentiles() {
    std::vector<Percentile> out;
    for (const char *text : {"0.1", "1", "50", "99", "99.9"}) {
        Percentile p;
        parsePercentile(text, &p);
        out.push_back(p);
    }
    return out;
}

Tcl_Obj *statsListObj(SampleType type, const std::vector<ChannelStats> &stats,
        const std::vector<Percentile> &percentiles) {
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    for (const ChannelStats &s : stats) {
        Tcl_Obj *d = Tcl_NewDictObj();
        dictPut(d, "count", Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(s.count)));
        dictPut(d, "min", sampleObj(type, s.min));
        dictPut(d, "max", sampleObj(type, s.max));
        dictPut(d, "mean", Tcl_NewDoubleObj(s.mean));
        dictPut(d, "std", Tcl_NewDoubleObj(s.std));
        dictPut(d, "nan", Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(s.nan)));
        dictPut(d, "posinf", Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(s.posinf)));
        dictPut(d, "neginf", Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(s.neginf)));
        Tcl_Obj *pd = Tcl_NewDictObj();
        for (std::size_t i = 0; i < percentiles.size(); i++) {
            dictPut(pd, percentiles[i].text.c_str(), sampleObj(type,
                    i < s.percentiles.size() ? s.percentiles[i] : kNaN));
        }
        dictPut(d, "percentiles", pd);
        Tcl_ListObjAppendElement(nullptr, list, d);
    }
    return list;
}
