/*
 * tooloptions.h --
 *
 *	The option list of the tools: the format's own options, parsed by the
 *	format's parser, and the layout options of headerless data that only
 *	the tools read (-offset, -sampletype, -images, -gap).
 */

#ifndef QUORIXTOOLS_TOOLOPTIONS_H
#define QUORIXTOOLS_TOOLOPTIONS_H

#include <cstdint>

#include <tcl.h>

#include "options.h"
#include "samples.h"
#include "values.h"

struct ToolOptions {
    FormatOptions format{};
    SampleType type = SampleType::UInt8; /* -sampletype, else -pixeltype */
    std::uint64_t offset = 0;  /* -offset: bytes before the samples */
    std::uint64_t gap = 0;     /* -gap: bytes between images */
    std::uint64_t images = 1;  /* -images: images one after another */
};

/*
 * Parses option and value pairs.  Format options go to the format's
 * parser (its messages and codes); the tools also insist that numbers are
 * numbers and that the gamma is in range.  TCL_ERROR with a message.
 */
int parseToolOptions(Tcl_Interp *interp, Tcl_Size count,
        Tcl_Obj *const *words, ToolOptions *opts);

/* Same, from a list object. */
int parseToolOptionList(Tcl_Interp *interp, Tcl_Obj *list, ToolOptions *opts);

/*
 * Sets the result to the full name of an option word (a format option or
 * a layout option, abbreviations as in parseToolOptions), or fails with
 * the format's message.
 */
int resolveOptionName(Tcl_Interp *interp, Tcl_Obj *word);

/* The parsed options as a dict (keys without the dash). */
Tcl_Obj *toolOptionsDict(const ToolOptions &opts);

/*
 * Parses a number option value the way the format reads it (strtod,
 * narrowed to float); false with an error when the text is no number.
 */
bool parseFloatValue(Tcl_Interp *interp, Tcl_Obj *value, const char *option,
        float *out);

/* A gamma from 0.01 to 100; false with an error otherwise. */
bool checkGamma(Tcl_Interp *interp, float gamma, const char *text);

#endif
