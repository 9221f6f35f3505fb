/*
 * options.h --
 *
 *	The format option list of the "raw" photo format and the verbose image
 *	report.
 */

#ifndef QUORIXRAW_OPTIONS_H
#define QUORIXRAW_OPTIONS_H

#include <cstdint>

#include <tcl.h>

#include "records.h"

/* The parsed option list; every field has a default (see ParseFormatOpts). */
struct FormatOptions {
    std::int32_t width;      /* -width, 128: headerless data only */
    std::int32_t height;     /* -height, 128 */
    std::int32_t nchan;      /* -nchan, 1: headerless data, and the writer */
    std::int32_t scanOrder;  /* -scanorder, SCAN_TOP_DOWN */
    std::int32_t byteOrder;  /* -byteorder, the host's order */
    std::int32_t pixelType;  /* -pixeltype, PIXEL_BYTE */
    float minVal;            /* -min, 0.0 */
    float maxVal;            /* -max, 0.0 */
    float gamma;             /* -gamma, 1.0 */
    std::uint8_t nomap;      /* -nomap, 0 */
    std::uint8_t verbose;    /* -verbose, 0 */
    std::uint8_t useHeader;  /* -useheader, 1 */
};

/*
 * Parses the format object (the format name followed by option and value
 * pairs) into opts.  TCL_ERROR with a message appended to the interpreter's
 * result.
 */
int ParseFormatOpts(Tcl_Interp *interp, Tcl_Obj *formatObj,
        FormatOptions *opts);

/*
 * Headerless data is described by the options alone: 1 to 4 channels and a
 * size greater than zero.  TCL_ERROR with a message appended otherwise.
 */
int CheckHeaderlessOpts(Tcl_Interp *interp, const FormatOptions &opts);

/*
 * The option names in the order of their value slots, ending with a null
 * entry: the table that Tcl's index lookup takes.
 */
const char *const *FormatOptionNames();

/* The slot of each option in that table. */
enum OptionIndex {
    OPT_VERBOSE, OPT_WIDTH, OPT_HEIGHT, OPT_NCHAN, OPT_BYTEORDER,
    OPT_SCANORDER, OPT_PIXELTYPE, OPT_MIN, OPT_MAX, OPT_GAMMA, OPT_USEHEADER,
    OPT_NOMAP, OPT_COUNT
};

/*
 * Reads an integer the way atoi does: leading white space, an optional sign,
 * decimal digits, the rest ignored.  False (value 0) when no digit follows.
 * A value beyond the 32-bit signed range is saturated; inRange, when not
 * null, tells whether it was within.
 */
bool scanInt32(const char *text, std::int32_t *value, bool *inRange);

/*
 * Prints the ten-line image report on the interpreter's standard output
 * channel, titled "message fileName"; prints nothing without that channel.
 */
void printImgInfo(const RawHeader *header, const FormatOptions *opts,
        const char *fileName, const char *message);

#endif
