/*
 * entry.cpp --
 *
 *	Initialisation of the tools' library, package quorix::tools: hooks up
 *	the Tcl stubs, sets up the table of the base library's handles (built
 *	into this library, so that reading needs no Tk) and creates the
 *	commands.  Tk is needed only for put, and hooked up when first used.
 */

#include "base_api.h"
#include "base_internal.h"
#include "commands.h"
#include "quorixexport.h"

/* The table through which the format's sources built in here call. */
const QuorixStubs *quorixStubsPtr = &quorix::base::stubTable();

QUORIX_EXPORT int Quorixtools_Init(Tcl_Interp *interp) {
    if (Tcl_InitStubs(interp, TCL_VERSION, 0) == nullptr) return TCL_ERROR;
    if (Tcl_Eval(interp, "namespace eval ::quorix::tools {}") != TCL_OK) {
        return TCL_ERROR;
    }
    createFileCommands(interp);
    createArrayCommands(interp);
    createSignalCommands(interp);
    createOutputCommands(interp);
    createMeasureCommands(interp);
    createProjectionCommands(interp);
    createNanPaintCommands(interp);
    createResampleCommands(interp);
    createGifLevelCommands(interp);
    createDescribeCommands(interp);
    createQuantileCommands(interp);
    createThreadCommands(interp);
    createZoomCommands(interp);
    createRoiCommands(interp);
    createByteOrderCommands(interp);
    createWatchCommands(interp);
    createRangeCommands(interp);
    createPartialCommands(interp);
    createSummaryCommands(interp);
    Tcl_ResetResult(interp);
    return TCL_OK;
}
