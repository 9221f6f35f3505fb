/*
 * threads.cpp --
 *
 *	The process's cap on the threads of one command, and the command
 *	threads that reads and sets it:
 *
 *	  ::quorix::tools::threads ?N?
 *	      N 0: the processor's (the default); N >= 1: at most N threads
 *	      for every command that counts, maps or encodes in parallel.
 *	      Returns the cap in force, 0 for none.
 */

#include "threads.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "commands.h"
#include "values.h"

namespace {

/* 0: no cap. */
std::atomic<unsigned> threadCap{0};

int threadsCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    if (objc > 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "?N?");
        return TCL_ERROR;
    }
    if (objc == 2) {
        Tcl_WideInt n = 0;
        if (Tcl_GetWideIntFromObj(nullptr, objv[1], &n) != TCL_OK || n < 0 || n > 1024) {
            return toolError(interp, std::string("threads takes 0 (the processor's) or a count of"
                    " 1 to 1024, not \"") + Tcl_GetString(objv[1]) + "\"", "THREADS");
        }
        threadCap.store(static_cast<unsigned>(n));
    }
    Tcl_SetObjResult(interp, Tcl_NewWideIntObj(threadCap.load()));
    return TCL_OK;
}

} // namespace

unsigned toolThreads(unsigned limit) {
    unsigned n = std::clamp(std::thread::hardware_concurrency(), 1u, std::max(1u, limit));
    unsigned cap = threadCap.load();
    return cap == 0 ? n : std::min(n, cap);
}

void createThreadCommands(Tcl_Interp *interp) {
    createToolCommand<threadsCmd>(interp, "::quorix::tools::threads");
}
