/*
 * display.h --
 *
 *	A held image mapped to display values, row by row, without Tk: the
 *	mapping options that put and export share, the choice of each
 *	channel's range, and the rows themselves, 8-bit exactly as the format
 *	maps them, or 16-bit (the same range at 16 bits, or the values as
 *	stored), optionally a rectangle only, shrunk by a whole factor, and
 *	for one channel through a table of 256 colours.
 */

#ifndef QUORIXTOOLS_DISPLAY_H
#define QUORIXTOOLS_DISPLAY_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include <tcl.h>

#include "convert.h"
#include "held.h"

/* A colour table: red, green and blue for each display value 0..255. */
constexpr std::size_t kColourTableBytes = 256 * 3;

/* What to map and how: the options of put and export. */
struct MappingRequest {
    float min[kMaxChannels] = {};
    float max[kMaxChannels] = {};
    float gamma = 1.0f;
    bool nomap = false;
    std::uint64_t image = 0;
    Rect rect;
    long long shrink = 1;
    bool mean = true;
    /* -colours: a copy of the 768-byte table, or empty. */
    std::vector<std::uint8_t> colours;
    /* -bytes mapped: 8-bit samples mapped from the range as other types
       are, instead of shown as they are (the format's way). */
    bool mapBytes = false;
};

/* The mapping options, in the order of kMappingOptionNames. */
enum MappingOption {
    kOptMin, kOptMax, kOptGamma, kOptNomap, kOptImage, kOptRegion,
    kOptShrink, kOptShrinkMode, kOptColours, kOptBytes, kMappingOptionCount
};
extern const char *const kMappingOptionNames[kMappingOptionCount];

/* The defaults: the mapping options given to open, the whole image 0. */
void initMapping(const HeldImage &held, MappingRequest *req);

/* Parses the value of one mapping option; TCL_ERROR with a message. */
int parseMappingValue(Tcl_Interp *interp, const HeldImage &held, int option,
        Tcl_Obj *value, MappingRequest *req);

/*
 * The mapping range of each channel: fixed, given, or as measured; 0..255
 * for 8-bit samples shown as they are.  The image is measured only when a
 * channel's range is to come from it.
 */
ChannelRange chooseRange(HeldImage &held, const MappingRequest &req);

/* The applied range as put returns it: a list of {lo hi} per channel. */
Tcl_Obj *rangeListObj(const ChannelRange &range, int nchan);

/*
 * The rows of one image of a held image as display values.  Not shared
 * between threads: each thread makes its own (they are cheap but for the
 * 16-bit tables, built once per object for large images).
 */
class DisplayRows {
public:
    DisplayRows(const HeldImage &held, const ChannelRange &range,
            const MappingRequest &req);
    DisplayRows(const DisplayRows &) = delete;
    DisplayRows &operator=(const DisplayRows &) = delete;

    std::size_t width() const { return outW_; }
    std::size_t height() const { return outH_; }
    /* Values per output pixel: 1 (grey) or 3 (RGB, or through colours). */
    int channels() const { return coloured_ ? 3 : map_.shown; }

    /* Output row oy (0..height-1) as 8-bit display values. */
    void row8(std::size_t oy, std::uint8_t *out);
    /* Output rows oy .. oy+n-1 as row8 gives them, one after another. */
    void rows8(std::size_t oy, std::size_t n, std::uint8_t *out);
    /*
     * Output row oy as 16-bit values in the host's byte order: the
     * normalised value at 16 bits, or with nomap the values as stored,
     * rounded and limited to 0..65535.  Not with colours.
     */
    void row16(std::size_t oy, std::uint16_t *out);
    /*
     * Output row oy as the samples' values (channels() of them a pixel,
     * never through colours), as float or double; rows the data lacks are
     * not a number.
     */
    void rowValues(std::size_t oy, float *out);
    void rowValues(std::size_t oy, double *out);

private:
    /* The samples of output row oy: one of the three, or none. */
    struct SourceRow {
        const std::uint8_t *samples = nullptr; /* held type, outW pixels */
        const double *means = nullptr;         /* outW pixels */
    };
    SourceRow source(std::size_t oy);
    void convert8(const void *src, std::size_t pixels, std::uint8_t *out);
    void convertMeans8(const double *means, std::size_t pixels,
            std::uint8_t *out);
    template <class Out> void values(std::size_t oy, Out *out);

    const HeldImage &held_;
    const DataLayout &l_;
    const MappingRequest &req_;
    int pixelType_;
    bool coloured_;
    std::size_t outW_ = 0, outH_ = 0;
    RowMapping map_{};
    /* Each channel's range in double, for the 16-bit rule of floats. */
    double min16_[kMaxChannels] = {}, span16_[kMaxChannels] = {};
    float gamma_[kGammaEntries];
    std::vector<std::uint8_t> luts_;
    std::vector<float> floats_;
    std::vector<std::uint8_t> gathered_;
    std::vector<double> sums_;
    std::vector<std::uint32_t> counts_;
    std::vector<std::uint8_t> grey_;
};

#endif
