/*
 * inspect.cpp --
 *
 *	The package's commands on files and data: options, inspect and open.
 *	inspect streams the samples through the statistics (once more for
 *	each refinement pass), holding no more than a chunk of rows.
 */

#include <cstring>
#include <new>
#include <stdexcept>

#include "commands.h"
#include "held.h"
#include "source.h"
#include "statistics.h"
#include "tooloptions.h"
#include "values.h"

namespace {

/* Bytes of rows per chunk when streaming. */
constexpr std::size_t kChunkBytes = 32u << 20;

struct SourceArgs {
    bool isData = false;
    Tcl_Obj *source = nullptr;
    Tcl_Obj *percentiles = nullptr;
    ToolOptions opts;
};

/*
 * ?-data? SOURCE ?OPTIONS? ?-percentiles PLIST?: OPTIONS is one list or
 * the option words themselves.
 */
int parseSourceArgs(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[],
        bool percentiles, const char *usage, SourceArgs *args) {
    int i = 1;
    if (i < objc && std::strcmp(Tcl_GetString(objv[i]), "-data") == 0) {
        args->isData = true;
        i++;
    }
    if (i >= objc) {
        Tcl_WrongNumArgs(interp, 1, objv, usage);
        Tcl_SetErrorCode(interp, "QUORIX", "TOOLS", "USAGE", (char *)nullptr);
        return TCL_ERROR;
    }
    args->source = objv[i++];
    std::vector<Tcl_Obj *> words;
    for (; i < objc; i++) {
        if (percentiles && std::strcmp(Tcl_GetString(objv[i]), "-percentiles") == 0
                && i + 1 < objc) {
            args->percentiles = objv[++i];
        } else {
            words.push_back(objv[i]);
        }
    }
    if (words.size() == 1) return parseToolOptionList(interp, words[0], &args->opts);
    return parseToolOptions(interp, static_cast<Tcl_Size>(words.size()),
            words.data(), &args->opts);
}

} // namespace

bool feedSamples(Source &source, const DataLayout &l, Statistics &stats,
        std::vector<std::uint64_t> &buffer, bool *seekFailed) {
    *seekFailed = false;
    std::uint64_t most = l.rowsPresent(0);
    if (most == 0) return true;
    /* A chunk of whole rows, never more than the data holds. */
    std::size_t rowsPerChunk = static_cast<std::size_t>(std::min<std::uint64_t>(
            most, std::max<std::size_t>(1, kChunkBytes / l.rowBytes)));
    buffer.resize((rowsPerChunk * l.rowBytes + 7) / 8);
    auto *bytes = reinterpret_cast<std::uint8_t *>(buffer.data());
    for (std::uint64_t i = 0; i < l.images; i++) {
        std::uint64_t rows = l.rowsPresent(i);
        if (rows == 0) break;
        if (!source.seek(l.imageStart(i))) {
            *seekFailed = true;
            return false;
        }
        for (std::uint64_t done = 0; done < rows;) {
            std::size_t n = static_cast<std::size_t>(
                    std::min<std::uint64_t>(rowsPerChunk, rows - done));
            std::size_t got = source.read(bytes, n * l.rowBytes) / l.rowBytes;
            if (l.needSwap) {
                reverseSampleBytes(bytes, got * l.rowSamples, l.sampleSize);
            }
            stats.add(bytes, got * static_cast<std::size_t>(l.width));
            done += got;
            if (got < n) return false;
        }
    }
    return true;
}

namespace {

/*
 * Feeds every complete row of every image to the statistics, pass by
 * pass.  The file may change while it is read: a pass that finds fewer
 * rows than the file had when it was opened, or that counts other samples
 * than the first pass, ends in an error and gives no result.
 */
int streamSamples(Tcl_Interp *interp, Source &source, const DataLayout &l,
        Statistics &stats) {
    std::vector<std::uint64_t> buffer;
    bool whole = true, seekFailed = false;
    do {
        whole = feedSamples(source, l, stats, buffer, &seekFailed);
    } while (whole && stats.nextPass());
    if (seekFailed) {
        return toolError(interp, "cannot read \"" + source.name()
                + "\": cannot seek in the file", "READ");
    }
    if (!whole || stats.changed()) {
        return toolError(interp, "cannot read \"" + source.name()
                + "\": the file changed while it was read", "CHANGED");
    }
    return TCL_OK;
}

int inspectCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    SourceArgs args;
    if (parseSourceArgs(interp, objc, objv, true,
            "?-data? SOURCE ?OPTIONS? ?-percentiles PLIST?", &args) != TCL_OK) {
        return TCL_ERROR;
    }
    std::vector<Percentile> ps = defaultPercentiles();
    if (args.percentiles != nullptr
            && parsePercentileList(interp, args.percentiles, &ps) != TCL_OK) {
        return TCL_ERROR;
    }
    Source source;
    DataLayout layout;
    if (source.open(interp, args.source, args.isData, args.opts, &layout) != TCL_OK) {
        return TCL_ERROR;
    }
    Statistics stats(layout.type, layout.nchan, ps);
    if (streamSamples(interp, source, layout, stats) != TCL_OK) return TCL_ERROR;
    Tcl_Obj *dict = layoutDict(source.name(), layout);
    dictPut(dict, "stats", statsListObj(layout.type, stats.results(), ps));
    Tcl_SetObjResult(interp, dict);
    return TCL_OK;
}

int openCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    SourceArgs args;
    if (parseSourceArgs(interp, objc, objv, false, "?-data? SOURCE ?OPTIONS?",
            &args) != TCL_OK) {
        return TCL_ERROR;
    }
    auto held = std::make_unique<HeldImage>();
    Source source;
    if (source.open(interp, args.source, args.isData, args.opts, &held->layout) != TCL_OK) {
        return TCL_ERROR;
    }
    held->name = source.name();
    held->opts = args.opts;
    if (loadHeld(interp, source, held.get()) != TCL_OK) return TCL_ERROR;
    return createHeldCommand(interp, std::move(held));
}

int optionsCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    ToolOptions opts;
    int rc = objc == 2 ? parseToolOptionList(interp, objv[1], &opts)
                       : parseToolOptions(interp, objc - 1, objv + 1, &opts);
    if (rc != TCL_OK) return TCL_ERROR;
    Tcl_SetObjResult(interp, toolOptionsDict(opts));
    return TCL_OK;
}

int optionNameCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "WORD");
        return TCL_ERROR;
    }
    return resolveOptionName(interp, objv[1]);
}

} // namespace

void createFileCommands(Tcl_Interp *interp) {
    createToolCommand<optionsCmd>(interp, "::quorix::tools::options");
    createToolCommand<optionNameCmd>(interp, "::quorix::tools::optionname");
    createToolCommand<inspectCmd>(interp, "::quorix::tools::inspect");
    createToolCommand<openCmd>(interp, "::quorix::tools::open");
}
