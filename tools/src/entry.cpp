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

namespace {

QuorixStubs makeStubs() {
    using namespace quorix::base;
    QuorixStubs s{};
    s.magic = QUORIXBASE_STUBS_MAGIC;
    s.openOutputChannel = openOutputChannel;
    s.initObjReader = initObjReader;
    s.initStringWriter = initStringWriter;
    s.initHeaderlessReader = initHeaderlessReader;
    s.readBytes = readBytes;
    s.putByte = putByte;
    s.writeBytes = writeBytes;
    s.putPhotoBlock = putPhotoBlock;
    s.adaptChanMatchArgs = adaptChanMatchArgs;
    s.adaptObjMatchArgs = adaptObjMatchArgs;
    s.adaptStringWriteArgs = adaptStringWriteArgs;
    s.splitFormatList = splitFormatList;
    return s;
}

const QuorixStubs toolsStubs = makeStubs();

} // namespace

/* The table through which the format's sources built in here call. */
const QuorixStubs *quorixStubsPtr = &toolsStubs;

extern "C" __attribute__((visibility("default")))
int Quorixtools_Init(Tcl_Interp *interp) {
    if (Tcl_InitStubs(interp, TCL_VERSION, 0) == nullptr) return TCL_ERROR;
    if (Tcl_Eval(interp, "namespace eval ::quorix::tools {}") != TCL_OK) {
        return TCL_ERROR;
    }
    createFileCommands(interp);
    createSignalCommands(interp);
    Tcl_ResetResult(interp);
    return TCL_OK;
}
