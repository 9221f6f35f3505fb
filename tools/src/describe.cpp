/*
 * describe.cpp --
 *
 *	The layout of a file without its samples, for a viewer that must know
 *	the sizes of many files before it holds any of them:
 *
 *	    ::quorix::tools::describe FILE ?OPTIONS?
 *	        the dict of HANDLE info (the header read by the format's own
 *	        reader, or the layout of headerless data from the options);
 *	        OPTIONS as for open.  No sample is read.
 */

#include "commands.h"
#include "held.h"
#include "source.h"
#include "tooloptions.h"
#include "values.h"

namespace {

int describeCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    Source source;
    DataLayout layout;
    if (openFileArguments(interp, objc, objv, &source, &layout) != TCL_OK) return TCL_ERROR;
    Tcl_SetObjResult(interp, layoutDict(source.name(), layout));
    return TCL_OK;
}

} // namespace

void createDescribeCommands(Tcl_Interp *interp) {
    createToolCommand<describeCmd>(interp, "::quorix::tools::describe");
}
