/*
 * zoomrule.cpp --
 *
 *	Display pixels and image pixels at a zoom of any factor (zoomrule.h),
 *	and their commands for the viewer's pointer and overlays:
 *
 *	    ::quorix::tools::zoompixel ZOOM X ?X ...?
 *	        the image pixel that each display pixel X shows
 *	    ::quorix::tools::zoomedge ZOOM I ?I ...?
 *	        the first display pixel that shows each image pixel I (the
 *	        left or top edge of I on the screen; that of I + 1 is where
 *	        I ends)
 */

#include "zoomrule.h"

#include <cmath>

#include "commands.h"
#include "values.h"

long long displayedPixel(double zoom, long long x) {
    return static_cast<long long>(std::floor((static_cast<double>(x) + 0.5) / zoom));
}

long long firstDisplayPixel(double zoom, long long i) {
    /* A first guess, then the exact answer of the rule above: floating
       point may put the guess one pixel off either way. */
    auto x = static_cast<long long>(std::ceil(static_cast<double>(i) * zoom - 0.5));
    while (displayedPixel(zoom, x) >= i) x--;
    while (displayedPixel(zoom, x) < i) x++;
    return x;
}

namespace {

/* Coordinates beyond this are no screen's (and keep the doubles exact). */
constexpr double kMaxCoordinate = 1e12;

template <long long (*Rule)(double, long long)>
int zoomCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    if (objc < 3) {
        Tcl_WrongNumArgs(interp, 1, objv, "ZOOM N ?N ...?");
        return TCL_ERROR;
    }
    double zoom = 0;
    if (Tcl_GetDoubleFromObj(nullptr, objv[1], &zoom) != TCL_OK || !(zoom >= 1e-6)
            || !(zoom <= 1e6)) {
        return toolError(interp, "expected a zoom from 1e-6 to 1e6 but got \""
                + std::string(Tcl_GetString(objv[1])) + "\"", "VALUE", "zoom");
    }
    ObjRef out(Tcl_NewListObj(0, nullptr));
    for (int k = 2; k < objc; k++) {
        double v = 0;
        if (Tcl_GetDoubleFromObj(nullptr, objv[k], &v) != TCL_OK
                || !(std::fabs(v) <= kMaxCoordinate)) {
            return toolError(interp, "expected a coordinate but got \""
                    + std::string(Tcl_GetString(objv[k])) + "\"", "VALUE", "coordinate");
        }
        /* A fractional display position lies in the pixel that holds it. */
        auto n = static_cast<long long>(std::floor(v));
        Tcl_Obj *r = Tcl_NewWideIntObj(Rule(zoom, n));
        if (objc == 3) {
            Tcl_SetObjResult(interp, r);
            return TCL_OK;
        }
        Tcl_ListObjAppendElement(nullptr, out.get(), r);
    }
    Tcl_SetObjResult(interp, out.get());
    return TCL_OK;
}

} // namespace

void createZoomCommands(Tcl_Interp *interp) {
    createToolCommand<zoomCmd<displayedPixel>>(interp, "::quorix::tools::zoompixel");
    createToolCommand<zoomCmd<firstDisplayPixel>>(interp, "::quorix::tools::zoomedge");
}
