/*
 * summary.cpp --
 *
 *	The statistics of a set of files together, as those of one array of
 *	all their samples:
 *
 *	    ::quorix::tools::inspectset FILES ?OPTIONS? ?-percentiles PLIST?
 *	        -> dict files {PATH ...} failed {{PATH MESSAGE} ...}
 *	           sampletype T channels C images N rows R stats {...}
 *
 *	Every file is read as inspect reads it (OPTIONS as for inspect), once
 *	per pass of the statistics, streamed in chunks of rows that several
 *	threads count.  A file that cannot be opened, or whose samples are of
 *	another type or channel count than the first readable file's, is left
 *	out and listed in failed with its one-line message; stats are those of
 *	the files listed in files.  A file that changes between the passes is
 *	an error naming it (QUORIX TOOLS CHANGED), never a result.
 */

#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "source.h"
#include "statistics.h"
#include "tooloptions.h"
#include "values.h"

namespace {

struct Member {
    Tcl_Obj *path;
    DataLayout layout;
};

/* The layout's parts that a pass checks: the file must hold the same. */
bool sameLayout(const DataLayout &a, const DataLayout &b) {
    return a.type == b.type && a.nchan == b.nchan && a.width == b.width && a.height == b.height
            && a.images == b.images && a.foundBytes == b.foundBytes;
}

std::string describeSamples(const DataLayout &l) {
    return std::string(sampleTypeName(l.type)) + " samples in " + std::to_string(l.nchan)
            + " channel" + (l.nchan == 1 ? "" : "s");
}

Tcl_Obj *failure(Tcl_Obj *path, const std::string &message) {
    Tcl_Obj *pair = Tcl_NewListObj(0, nullptr);
    Tcl_ListObjAppendElement(nullptr, pair, path);
    Tcl_ListObjAppendElement(nullptr, pair, Tcl_NewStringObj(message.c_str(), -1));
    return pair;
}

int changedError(Tcl_Interp *interp, const std::string &name) {
    return toolError(interp, "cannot read \"" + name + "\": the file changed while it was read",
            "CHANGED");
}

int inspectSetCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "FILES ?OPTIONS? ?-percentiles PLIST?");
        Tcl_SetErrorCode(interp, "QUORIX", "TOOLS", "USAGE", (char *)nullptr);
        return TCL_ERROR;
    }
    std::vector<Tcl_Obj *> words;
    Tcl_Obj *plist = nullptr;
    for (int i = 2; i < objc; i++) {
        if (std::strcmp(Tcl_GetString(objv[i]), "-percentiles") == 0 && i + 1 < objc) {
            plist = objv[++i];
        } else {
            words.push_back(objv[i]);
        }
    }
    ToolOptions opts;
    int rc = words.size() == 1 ? parseToolOptionList(interp, words[0], &opts)
            : parseToolOptions(interp, static_cast<Tcl_Size>(words.size()), words.data(), &opts);
    if (rc != TCL_OK) return TCL_ERROR;
    std::vector<Percentile> ps = defaultPercentiles();
    if (plist != nullptr && parsePercentileList(interp, plist, &ps) != TCL_OK) return TCL_ERROR;
    Tcl_Size nfiles = 0;
    Tcl_Obj **files = nullptr;
    if (Tcl_ListObjGetElements(interp, objv[1], &nfiles, &files) != TCL_OK) return TCL_ERROR;

    /* Which files take part: their layouts, read once here. */
    std::vector<Member> members;
    Tcl_Obj *failed = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(failed);
    for (Tcl_Size i = 0; i < nfiles; i++) {
        Source source;
        Member m{files[i], DataLayout{}};
        if (source.open(interp, files[i], false, opts, &m.layout) != TCL_OK) {
            Tcl_ListObjAppendElement(nullptr, failed,
                    failure(files[i], Tcl_GetStringResult(interp)));
            Tcl_ResetResult(interp);
            continue;
        }
        if (!members.empty() && (m.layout.type != members[0].layout.type
                || m.layout.nchan != members[0].layout.nchan)) {
            Tcl_ListObjAppendElement(nullptr, failed, failure(files[i],
                    "holds " + describeSamples(m.layout) + " where \""
                    + Tcl_GetString(members[0].path) + "\" holds "
                    + describeSamples(members[0].layout)));
            continue;
        }
        members.push_back(m);
    }
    const DataLayout first = members.empty() ? DataLayout{} : members[0].layout;
    Statistics stats(first.type, members.empty() ? 1 : first.nchan, ps);
    std::vector<std::uint64_t> buffer;
    std::uint64_t images = 0, rows = 0;
    for (const Member &m : members) {
        images += m.layout.images;
        for (std::uint64_t i = 0; i < m.layout.images; i++) rows += m.layout.rowsPresent(i);
    }
    do {
        for (const Member &m : members) {
            Source source;
            DataLayout now;
            bool seekFailed = false;
            if (source.open(interp, m.path, false, opts, &now) != TCL_OK) {
                Tcl_DecrRefCount(failed);
                return TCL_ERROR;
            }
            if (!sameLayout(now, m.layout) || !feedSamples(source, now, stats, buffer,
                                                          &seekFailed)) {
                Tcl_DecrRefCount(failed);
                return changedError(interp, source.name());
            }
        }
    } while (stats.nextPass());
    if (stats.changed()) {
        Tcl_DecrRefCount(failed);
        return toolError(interp, "cannot read the files: one changed while they were read",
                "CHANGED");
    }
    Tcl_Obj *d = Tcl_NewDictObj();
    Tcl_Obj *names = Tcl_NewListObj(0, nullptr);
    for (const Member &m : members) Tcl_ListObjAppendElement(nullptr, names, m.path);
    dictPut(d, "files", names);
    dictPut(d, "failed", failed);
    Tcl_DecrRefCount(failed);
    dictPut(d, "sampletype", Tcl_NewStringObj(sampleTypeName(first.type), -1));
    dictPut(d, "channels", Tcl_NewIntObj(members.empty() ? 0 : first.nchan));
    dictPut(d, "images", Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(images)));
    dictPut(d, "rows", Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(rows)));
    dictPut(d, "stats", members.empty() ? Tcl_NewListObj(0, nullptr)
                                        : statsListObj(first.type, stats.results(), ps));
    Tcl_SetObjResult(interp, d);
    return TCL_OK;
}

} // namespace

void createSummaryCommands(Tcl_Interp *interp) {
    createToolCommand<inspectSetCmd>(interp, "::quorix::tools::inspectset");
}
