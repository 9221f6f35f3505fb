/*
 * photo.h --
 *
 *	Tk for the commands that write into photos (put, paintnan, resample):
 *	its stub table hooked up once for the process, and photos found by
 *	name, each with the error that the commands give, and the check of
 *	where they place pixels.
 */

#ifndef QUORIXTOOLS_PHOTO_H
#define QUORIXTOOLS_PHOTO_H

#include <tk.h>

/*
 * Whether Tk is loaded in this interpreter and its stubs hooked up; false
 * with the error "COMMAND needs Tk: package require Tk first" otherwise.
 */
bool tkReady(Tcl_Interp *interp, const char *command);

/* The photo image named by obj, or null with an error.  Tk must be ready. */
Tk_PhotoHandle findPhoto(Tcl_Interp *interp, Tcl_Obj *obj);

/*
 * Whether a block of w x h pixels placed at (x, y) stays within the
 * largest photo Tk can have (sides of at most INT_MAX); false with the
 * error "the photo would be too large" otherwise.  Every command that
 * places pixels at a position the caller gives checks it before it
 * hands Tk a coordinate.
 */
bool placementFits(Tcl_Interp *interp, long long x, long long y, long long w, long long h);

#endif
