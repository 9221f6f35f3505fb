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
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "FILE ?OPTIONS?");
        Tcl_SetErrorCode(interp, "QUORIX", "TOOLS", "USAGE", (char *)nullptr);
        return TCL_ERROR;
    }
    ToolOptions opts;
    int rc = objc == 3 ? parseToolOptionList(interp, objv[2], &opts)
                       : parseToolOptions(interp, objc - 2, objv + 2, &opts);
    if (rc != TCL_OK) return TCL_ERROR;
    Source source;
    DataLayout layout;
    if (source.open(interp, objv[1], false, opts, &layout) != TCL_OK) return TCL_ERROR;
    Tcl_SetObjResult(interp, layoutDict(source.name(), layout));
    return TCL_OK;
}

} // namespace

void createDescribeCommands(Tcl_Interp *interp) {
    createToolCommand<describeCmd>(interp, "::quorix::tools::describe");
}
