/*
 * commands.h --
 *
 *	Registration of the package's commands in namespace ::quorix::tools.
 */

#ifndef QUORIXTOOLS_COMMANDS_H
#define QUORIXTOOLS_COMMANDS_H

#include <cstdint>
#include <new>
#include <stdexcept>

#include <tcl.h>

#include "values.h"

/*
 * Runs a command's body; running out of memory is an error result, never
 * an exception that crosses into Tcl.
 */
template <Tcl_ObjCmdProc *Proc>
int guardedCommand(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    try {
        return Proc(cd, interp, objc, objv);
    } catch (const std::bad_alloc &) {
        return toolError(interp, "not enough memory", "MEMORY");
    } catch (const std::length_error &) {
        return toolError(interp, "not enough memory", "MEMORY");
    }
}

/* Creates the command name (in full) with Proc as its guarded body. */
template <Tcl_ObjCmdProc *Proc>
void createToolCommand(Tcl_Interp *interp, const char *name) {
    Tcl_CreateObjCommand(interp, name, guardedCommand<Proc>, nullptr, nullptr);
}

/* options, optionname, inspect and open. */
void createFileCommands(Tcl_Interp *interp);

/* borrow, measure, copyout and writesamples: samples in the caller's
   memory (arrays.cpp). */
void createArrayCommands(Tcl_Interp *interp);

/* onsignal: temporary files removed and children told on SIGINT, SIGTERM
   and SIGHUP. */
void createSignalCommands(Tcl_Interp *interp);

/* tempfile, tempdir and rewrite: the steps of protected output files. */
void createOutputCommands(Tcl_Interp *interp);

/*
 * ADDRESS and NBYTES of the caller's memory (arrays.cpp): a non-null
 * address and a size that Tcl can count; TCL_ERROR with a message.
 */
int parseMemory(Tcl_Interp *interp, Tcl_Obj *addressObj, Tcl_Obj *bytesObj,
        std::uint8_t **address, std::uint64_t *bytes);

/* inspectset: the statistics of a set of files together (summary.cpp). */
void createSummaryCommands(Tcl_Interp *interp);

/* partial: statistics counted in parts and added up (partials.cpp). */
void createPartialCommands(Tcl_Interp *interp);

/* shapestats and lineprofile: selections and profiles of held images. */
void createMeasureCommands(Tcl_Interp *interp);

/* project: z-projections of frames of one size. */
void createProjectionCommands(Tcl_Interp *interp);

/* paintnan: the pixels of a put that stand for NaN, in a colour. */
void createNanPaintCommands(Tcl_Interp *interp);

/* giflevels: a grey photo of 256 levels made one of 255, for a GIF. */
void createGifLevelCommands(Tcl_Interp *interp);

/* resample: a photo copied at a zoom of any factor. */
void createResampleCommands(Tcl_Interp *interp);

/* describe: a file's layout without its samples. */
void createDescribeCommands(Tcl_Interp *interp);

/* quantiles: approximate percentiles in one pass. */
void createQuantileCommands(Tcl_Interp *interp);

/* measureshapes and shapegeometry: many selections over many frames. */
void createRoiCommands(Tcl_Interp *interp);

/* byteorderhint: the likely byte order of headerless data. */
void createByteOrderCommands(Tcl_Interp *interp);

/* zoompixel and zoomedge: display and image pixels at a zoom. */
void createZoomCommands(Tcl_Interp *interp);

/* watch: following folders and files as an instrument writes them. */
void createWatchCommands(Tcl_Interp *interp);

/* completerange: one end of a mapping range given, the other measured. */
void createRangeCommands(Tcl_Interp *interp);

/* threads: the process's cap on the threads of one command (threads.h). */
void createThreadCommands(Tcl_Interp *interp);

#endif
