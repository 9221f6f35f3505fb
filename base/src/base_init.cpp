/*
 * base_init.cpp --
 *
 *	Package initialisation of quorix::base: provides the package with the
 *	address of its stub table as client data.
 */

#include "base_internal.h"

#define QUORIX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using namespace quorix::base;

QuorixStubs makeStubs() {
    QuorixStubs s{};
    s.magic = QUORIXBASE_STUBS_MAGIC;
    s.hooks = nullptr;
    s.openOutputChannel = openOutputChannel;
    s.initObjReader = initObjReader;
    s.initStringWriter = initStringWriter;
    s.initHeaderlessReader = initHeaderlessReader;
    s.readBytes = readBytes;
    s.putByte = putByte;
    s.writeBytes = writeBytes;
    s.putPhotoBlock = putPhotoBlock;
    s.tellHandle = tellHandle;
    s.seekHandle = seekHandle;
    s.takeBytes = takeBytes;
    s.adaptChanMatchArgs = adaptChanMatchArgs;
    s.adaptObjMatchArgs = adaptObjMatchArgs;
    s.adaptStringWriteArgs = adaptStringWriteArgs;
    s.splitFormatList = splitFormatList;
    return s;
}

const QuorixStubs quorixStubs = makeStubs();

} // namespace

QUORIX_EXPORT int Quorixbase_Init(Tcl_Interp *interp) {
    /* "8.6-": 8.6 or any later version, Tcl/Tk 9 included. */
    if (Tcl_InitStubs(interp, "8.6-", 0) == nullptr) return TCL_ERROR;
    if (Tk_InitStubs(interp, "8.6-", 0) == nullptr) return TCL_ERROR;
    return Tcl_PkgProvideEx(interp, "quorix::base", QUORIXBASE_VERSION,
            const_cast<QuorixStubs *>(&quorixStubs));
}

QUORIX_EXPORT int Quorixbase_SafeInit(Tcl_Interp *interp) {
    return Quorixbase_Init(interp);
}
