/*
 * options.cpp --
 *
 *	The format option list and the verbose image report.
 */

#include "options.h"

/* Not built yet: every parse fails, so no callback acts on made-up options. */
int ParseFormatOpts(Tcl_Interp *interp, Tcl_Obj *, FormatOptions *) {
    Tcl_AppendResult(interp, "raw format options are not available yet",
            (char *)nullptr);
    return TCL_ERROR;
}

void printImgInfo(const RawHeader *, const FormatOptions *, const char *,
        const char *) {}
