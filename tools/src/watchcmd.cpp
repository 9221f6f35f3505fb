/*
 * watchcmd.cpp --
 *
 *	The watcher as a Tcl command:
 *
 *	    ::quorix::tools::watch PATHS ?-pattern GLOBS? ?-nocase 0|1?
 *	        ?-poll MS? ?-settle MS? ?-order name|arrival? ?-events 0|1?
 *	        ?-existing none|newest|all? ?-command SCRIPT? ?-options OPTIONS?
 *	        -> a command WATCHER
 *
 *	    WATCHER wait MS          events within MS ms (as soon as there are)
 *	    WATCHER next             the events there are now
 *	    WATCHER read FRAME       a held image of a frame event
 *	    WATCHER readinto FRAME ADDRESS NBYTES
 *	                             its samples into the caller's memory
 *	    WATCHER stats            counts: frames messages dropped, events
 *	    WATCHER close
 *
 *	With -command, the watcher looks from Tcl's event loop (change
 *	events on their descriptor, a timer for polls and settle times) and
 *	evaluates SCRIPT at global level whenever events wait; SCRIPT takes
 *	them with "next".
 */

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "commands.h"
#include "convert.h"
#include "held.h"
#include "watch.h"

namespace {

// Binds one watcher to one Tcl command and, when a script was given, to Tcl's event loop. The
// creating command parses the paths and options, builds the watcher and hands this state to Tcl.
// From then on a timer and a change-event descriptor make the watcher look, the script is run
// while events are queued, and the next timer is set. Events leave as dictionaries, and the same
// dictionaries come back as arguments when a frame is to be read, so the file is compared with the
// reported stamp before its samples are accepted. Deleting the command stops the handlers first
// and frees the state once no running call holds it.
struct WatchCmd {
    Tcl_Interp *interp = nullptr;
    std::unique_ptr<Watcher> watcher;
    ObjRef command;
    // Null when no timer is pending; at most one is pending at a time, and its token is kept here
    // so that it can be cancelled.
    Tcl_TimerToken timer = nullptr;
    // Stays -1 unless a script was given and the watcher has a descriptor to listen on.
    int fd = -1;
    // Set while the script runs. A script that enters the event loop itself (update, vwait) lets
    // the handlers run again; they still look and queue, but do not start the script a second time
    // inside itself.
    bool inCallback = false;
    // Set once the Tcl command is gone, while a call further up the stack may still hold this
    // block; the handlers test it before they set a new timer.
    bool deleted = false;
};

void schedule(WatchCmd *wc);

/* Runs the script while events wait, once per look. */
void deliver(WatchCmd *wc) {
    if (wc->deleted || wc->inCallback || !wc->watcher->pending() || wc->command.get() == nullptr) {
        return;
    }
    Tcl_Interp *interp = wc->interp;
    // The script may close this watcher or delete the interpreter. Both are held until the flag
    // below is cleared, which would otherwise write to freed memory.
    Tcl_Preserve(wc);
    Tcl_Preserve(interp);
    wc->inCallback = true;
    ObjRef script = wc->command;
    int rc = Tcl_EvalObjEx(interp, script.get(), TCL_EVAL_GLOBAL);
    // There is no caller to return an error to, so it goes to Tcl's background error handler and
    // the watcher keeps running. Events the script did not take stay queued and start it again
    // after a later look.
    if (rc != TCL_OK) Tcl_BackgroundException(interp, rc);
    wc->inCallback = false;
    Tcl_Release(interp);
    Tcl_Release(wc);
}

void timerProc(ClientData cd) {
    auto *wc = static_cast<WatchCmd *>(cd);
    // Tcl has already used up this timer, so its token is forgotten before schedule() or
    // deleteWatch() could try to cancel it.
    wc->timer = nullptr;
    if (wc->deleted) return;
    // Keeps the block alive past deliver(), whose script may close the watcher; the test of the
    // deleted flag afterwards reads the block.
    Tcl_Preserve(wc);
    try {
        // An exception must not unwind through Tcl's C event loop. When memory runs out this look
        // is given up, and the timer set below brings another.
        wc->watcher->look(false);
    } catch (const std::bad_alloc &) {
    }
    deliver(wc);
    if (!wc->deleted) schedule(wc);
    Tcl_Release(wc);
}

// Runs when the change descriptor is readable. The timer is set anew afterwards because what the
// events named can change when the next look is due, for instance when a settle time has begun.
void fileProc(ClientData cd, int) {
    auto *wc = static_cast<WatchCmd *>(cd);
    if (wc->deleted) return;
    Tcl_Preserve(wc);
    try {
        wc->watcher->handleEvents();
    } catch (const std::bad_alloc &) {
    }
    deliver(wc);
    if (!wc->deleted) schedule(wc);
    Tcl_Release(wc);
}

// Sets the timer for the next look in place of a pending one, so repeated change events do not
// pile up timers. Without a script nothing is set, and looks happen only inside "wait" and "next".
void schedule(WatchCmd *wc) {
    if (wc->command.get() == nullptr) return;
    if (wc->timer != nullptr) Tcl_DeleteTimerHandler(wc->timer);
    // A look that is already due (0) still waits 1 ms, so a handler that keeps setting its own
    // timer leaves the event loop room for other work.
    wc->timer = Tcl_CreateTimerHandler(std::max(1, wc->watcher->nextLookMs()), timerProc, wc);
}

// Tcl 8.6 hands Tcl_EventuallyFree's block over as char *, Tcl 9 as void *.
#if TCL_MAJOR_VERSION >= 9
using FreedBlock = void *;
#else
using FreedBlock = char *;
#endif

// Called by Tcl when the last Tcl_Release has passed, or at once when nothing holds the block.
void freeWatch(FreedBlock cd) {
    delete reinterpret_cast<WatchCmd *>(cd);
}

// Tcl calls this however the command goes: by "close", by renaming it to an empty name, or with
// its interpreter. The timer and the descriptor's handler both carry this pointer, so they are
// removed before the block is given up for freeing.
void deleteWatch(ClientData cd) {
    auto *wc = static_cast<WatchCmd *>(cd);
    wc->deleted = true;
    if (wc->timer != nullptr) Tcl_DeleteTimerHandler(wc->timer);
    wc->timer = nullptr;
    if (wc->fd >= 0) stopListening(wc->fd);
    wc->fd = -1;
    // Not a plain delete: "close" arrives here from inside watcherCmd(), and a script may close
    // its watcher from inside deliver(). The block lives until those calls release it.
    Tcl_EventuallyFree(wc, freeWatch);
}

// Tcl's wide integers are signed, so a count above their range is capped rather than turned
// negative: 2^63 becomes 9223372036854775807.
Tcl_Obj *wide(std::uint64_t v) {
    return Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(std::min<std::uint64_t>(
            v, static_cast<std::uint64_t>(std::numeric_limits<Tcl_WideInt>::max()))));
}

// Builds the dictionary a script sees. A message ends after its text; a frame also carries what
// parseFrame() asks for, so a key renamed or dropped here must be changed there as well.
Tcl_Obj *eventDict(const WatchEvent &e) {
    Tcl_Obj *d = Tcl_NewDictObj();
    dictPut(d, "event", Tcl_NewStringObj(e.frame ? "frame" : "message", -1));
    dictPut(d, "source", wide(e.source));
    dictPut(d, "path", Tcl_NewStringObj(e.path.c_str(), static_cast<Tcl_Size>(e.path.size())));
    dictPut(d, "time", Tcl_NewDoubleObj(e.time));
    if (!e.frame) {
        dictPut(d, "text", Tcl_NewStringObj(e.text.c_str(), static_cast<Tcl_Size>(e.text.size())));
        return d;
    }
    const DataLayout &l = e.layout;
    dictPut(d, "image", wide(e.image));
    // Counted from the end of the header, not from the start of the file; reading adds "header" to
    // it.
    dictPut(d, "start", wide(e.start));
    dictPut(d, "stack", Tcl_NewIntObj(e.stack));
    dictPut(d, "width", Tcl_NewIntObj(l.width));
    dictPut(d, "height", Tcl_NewIntObj(l.height));
    dictPut(d, "channels", Tcl_NewIntObj(l.nchan));
    dictPut(d, "sampletype", Tcl_NewStringObj(sampleTypeName(l.type), -1));
    dictPut(d, "bytes", wide(l.imageBytes));
    dictPut(d, "header", wide(e.headerBytes));
    dictPut(d, "swap", Tcl_NewIntObj(l.needSwap));
    dictPut(d, "bottomup", Tcl_NewIntObj(l.scanOrder != SCAN_TOP_DOWN));
    // This and the next three keys are the stamp that checkUnchanged() compares with the file. The
    // change time is not passed on and takes no part in that check.
    dictPut(d, "size", wide(e.stamp.size));
    dictPut(d, "device", wide(static_cast<std::uint64_t>(e.stamp.dev)));
    dictPut(d, "inode", wide(static_cast<std::uint64_t>(e.stamp.ino)));
    // Signed already, so it is stored without the cap, and a time before 1970 keeps its sign.
    dictPut(d, "mtime", Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(e.stamp.mtimeNs)));
    return d;
}

Tcl_Obj *eventList(const std::vector<WatchEvent> &events) {
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    for (const WatchEvent &e : events) Tcl_ListObjAppendElement(nullptr, list, eventDict(e));
    return list;
}

/* The parts of a frame event that reading needs. */
struct FrameRef {
    ObjRef path;
    // Here size is the whole file's size when the frame was reported, while bytes is the size of
    // this one image.
    std::uint64_t start = 0, size = 0, bytes = 0, header = 0;
    std::uint64_t height = 0, sampleSize = 1;
    bool stack = false, swap = false, bottomUp = false;
    FileStamp stamp;
};

// Fetches one required integer of a frame dictionary. Tcl's own messages are suppressed by the
// null interpreter, so a missing key, a value that is no integer and an argument that is no
// dictionary all give the same error naming the key. The value is set only when true is returned.
bool dictWide(Tcl_Interp *interp, Tcl_Obj *d, const char *key, Tcl_WideInt *v) {
    Tcl_Obj *keyObj = Tcl_NewStringObj(key, -1);
    Tcl_IncrRefCount(keyObj);
    Tcl_Obj *value = nullptr;
    bool ok = Tcl_DictObjGet(nullptr, d, keyObj, &value) == TCL_OK && value != nullptr
            && Tcl_GetWideIntFromObj(nullptr, value, v) == TCL_OK;
    Tcl_DecrRefCount(keyObj);
    if (!ok) {
        toolError(interp, std::string("invalid frame: it needs a \"") + key
                + "\" (give an event of \"next\" or \"wait\")", "VALUE", "frame");
    }
    return ok;
}

// Turns a caller's dictionary back into a frame reference. The dictionary may have been edited or
// made by hand, so each needed key is looked up and the sizes are checked before they are made
// unsigned or used as divisors.
int parseFrame(Tcl_Interp *interp, Tcl_Obj *obj, FrameRef *f) {
    Tcl_Obj *keyObj = Tcl_NewStringObj("path", -1);
    Tcl_IncrRefCount(keyObj);
    Tcl_Obj *path = nullptr;
    int rc = Tcl_DictObjGet(nullptr, obj, keyObj, &path);
    Tcl_DecrRefCount(keyObj);
    if (rc != TCL_OK || path == nullptr) {
        return toolError(interp, "invalid frame: it needs a \"path\" (give an event of"
                " \"next\" or \"wait\")", "VALUE", "frame");
    }
    f->path = ObjRef(path);
    Tcl_WideInt start, size, bytes, stack, dev, ino, mtime, header, swap, bottomUp, height;
    if (!dictWide(interp, obj, "start", &start) || !dictWide(interp, obj, "size", &size)
            || !dictWide(interp, obj, "bytes", &bytes) || !dictWide(interp, obj, "stack", &stack)
            || !dictWide(interp, obj, "device", &dev) || !dictWide(interp, obj, "inode", &ino)
            || !dictWide(interp, obj, "mtime", &mtime) || !dictWide(interp, obj, "header", &header)
            || !dictWide(interp, obj, "swap", &swap) || !dictWide(interp, obj, "bottomup", &bottomUp)
            || !dictWide(interp, obj, "height", &height)) {
        return TCL_ERROR;
    }
    Tcl_Obj *typeKey = Tcl_NewStringObj("sampletype", -1);
    Tcl_IncrRefCount(typeKey);
    Tcl_Obj *typeObj = nullptr;
    SampleType type = SampleType::UInt8;
    bool typed = Tcl_DictObjGet(nullptr, obj, typeKey, &typeObj) == TCL_OK && typeObj != nullptr
            && sampleTypeFromName(Tcl_GetString(typeObj), &type);
    Tcl_DecrRefCount(typeKey);
    if (!typed) {
        return toolError(interp, "invalid frame: it needs a \"sampletype\" (give an event of"
                " \"next\" or \"wait\")", "VALUE", "frame");
    }
    // The height is tested before it divides. Rows must come out whole: 614400 bytes over 480 rows
    // give 1280 each, while 614401 are refused, since turning the rows over later relies on an
    // exact row size.
    if (start < 0 || size < 0 || bytes <= 0 || header < 0 || height <= 0
            || bytes % height != 0) {
        return toolError(interp, "invalid frame: its sizes do not agree", "VALUE", "frame");
    }
    f->header = static_cast<std::uint64_t>(header);
    f->height = static_cast<std::uint64_t>(height);
    f->sampleSize = sampleBytes(type);
    f->swap = swap != 0;
    f->bottomUp = bottomUp != 0;
    f->start = static_cast<std::uint64_t>(start);
    f->size = static_cast<std::uint64_t>(size);
    f->bytes = static_cast<std::uint64_t>(bytes);
    f->stack = stack != 0;
    f->stamp.dev = static_cast<dev_t>(dev);
    f->stamp.ino = static_cast<ino_t>(ino);
    f->stamp.size = f->size;
    f->stamp.mtimeNs = mtime;
    return TCL_OK;
}

/*
 * Whether the file still holds the frame as it was reported: the same
 * file, and for a single frame the same contents (a stack only grows).
 */
int checkUnchanged(Tcl_Interp *interp, const FrameRef &f) {
    FileStamp now;
    bool regular = false;
    std::string name = Tcl_GetString(f.path.get());
    bool same = statFile(nativePath(f.path.get()), &now, &regular) && regular
            && now.sameFile(f.stamp)
            && (f.stack ? now.size >= f.size : now.sameContents(f.stamp));
    if (same) return TCL_OK;
    return toolError(interp, "\"" + name + "\" changed while its frame was read; skipped",
            "CHANGED");
}

/* Opens the frame's file with the layout of that frame alone. */
int openFrame(Tcl_Interp *interp, const Watcher &w, const FrameRef &f, Source *source,
        DataLayout *layout, ToolOptions *opts) {
    *opts = w.config().opts;
    opts->offset = f.start;
    opts->images = 1;
    opts->gap = 0;
    if (source->open(interp, f.path.get(), false, *opts, layout) != TCL_OK) return TCL_ERROR;
    // The layout is worked out afresh from the file, so it can differ from the one reported. A
    // different image size, or fewer bytes than the layout expects, means the file was rewritten
    // or cut short.
    if (layout->imageBytes != f.bytes || layout->foundBytes < layout->expectedBytes) {
        return toolError(interp, "\"" + source->name()
                + "\" changed while its frame was read; skipped", "CHANGED");
    }
    return TCL_OK;
}

// Loads the frame into memory and makes a command for it. The stamp is compared only after
// loading, so a change made during the load is caught too; on every failure the image is freed
// with its unique_ptr and no command is made.
int cmdRead(Tcl_Interp *interp, Watcher &w, Tcl_Obj *frameObj) {
    FrameRef f;
    if (parseFrame(interp, frameObj, &f) != TCL_OK) return TCL_ERROR;
    auto held = std::make_unique<HeldImage>();
    Source source;
    ToolOptions opts;
    if (openFrame(interp, w, f, &source, &held->layout, &opts) != TCL_OK) return TCL_ERROR;
    held->name = source.name();
    held->opts = opts;
    if (loadHeld(interp, source, held.get()) != TCL_OK) return TCL_ERROR;
    // Fewer rows than the layout's height means the load ended early.
    if (held->rows.empty() || held->rows[0] < static_cast<std::uint64_t>(held->layout.height)
            || checkUnchanged(interp, f) != TCL_OK) {
        return toolError(interp, "\"" + held->name
                + "\" changed while its frame was read; skipped", "CHANGED");
    }
    return createHeldCommand(interp, std::move(held));
}

/*
 * The frame's samples, rows top-down, host byte order, at the address:
 * read straight from the file with the layout the watcher found for the
 * file as reported, then the file checked to be still as reported.
 */
int cmdReadInto(Tcl_Interp *interp, Watcher &, Tcl_Obj *const objv[]) {
    FrameRef f;
    if (parseFrame(interp, objv[0], &f) != TCL_OK) return TCL_ERROR;
    Tcl_WideInt address = 0, n = 0;
    if (Tcl_GetWideIntFromObj(nullptr, objv[1], &address) != TCL_OK || address == 0
            || Tcl_GetWideIntFromObj(nullptr, objv[2], &n) != TCL_OK || n < 0) {
        return toolError(interp, "readinto needs a non-zero address and a byte count",
                "VALUE", "address");
    }
    // The size must match exactly; a larger buffer is refused as well as a smaller one.
    if (static_cast<std::uint64_t>(n) != f.bytes) {
        return toolError(interp, "the memory holds " + std::to_string(n)
                + " bytes where the frame needs " + std::to_string(f.bytes), "SIZE");
    }
    std::string name = Tcl_GetString(f.path.get());
    auto *out = reinterpret_cast<std::uint8_t *>(static_cast<std::uintptr_t>(address));
    // This first comparison rejects a file that has already changed before anything is written to
    // the caller's memory.
    if (checkUnchanged(interp, f) != TCL_OK) return TCL_ERROR;
    // The start counts from the end of the header, so the position in the file is their sum: a
    // header of 512 and a start of 1000 read from byte 1512.
    if (!readFileAt(nativePath(f.path.get()), f.header + f.start, out,
            static_cast<std::size_t>(f.bytes))) {
        return toolError(interp, "\"" + name + "\" changed while its frame was read; skipped",
                "CHANGED");
    }
    if (f.bottomUp) {
        /* Stored bottom-up: the rows turned over in place. */
        std::size_t rowBytes = static_cast<std::size_t>(f.bytes / f.height);
        std::vector<std::uint8_t> row(rowBytes);
        // Swaps the outer rows and works inwards. With 5 rows, rows 0 and 4 and then 1 and 3
        // change places, and the middle row stays; going on past half the height would turn them
        // back again.
        for (std::uint64_t r = 0; r < f.height / 2; r++) {
            std::uint8_t *a = out + r * rowBytes, *b = out + (f.height - 1 - r) * rowBytes;
            std::memcpy(row.data(), a, rowBytes);
            std::memcpy(a, b, rowBytes);
            std::memcpy(b, row.data(), rowBytes);
        }
    }
    // Works on whole samples and moves none of them, so it does not matter that the rows were
    // turned first. For 614400 bytes of 2-byte samples, 307200 samples are reversed.
    if (f.swap) {
        reverseSampleBytes(out, static_cast<std::size_t>(f.bytes / f.sampleSize), f.sampleSize);
    }
    // A writer may have touched the file between the first comparison and the end of the read;
    // this second one makes the call fail then, although the memory is already filled.
    if (checkUnchanged(interp, f) != TCL_OK) return TCL_ERROR;
    Tcl_ResetResult(interp);
    return TCL_OK;
}

int cmdStats(Tcl_Interp *interp, Watcher &w) {
    Tcl_Obj *d = Tcl_NewDictObj();
    dictPut(d, "frames", wide(w.framesReported()));
    dictPut(d, "messages", wide(w.messagesReported()));
    dictPut(d, "dropped", wide(w.dropped()));
    dictPut(d, "events", Tcl_NewIntObj(w.usingEvents()));
    Tcl_SetObjResult(interp, d);
    return TCL_OK;
}

int watcherCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    static const char *const subs[] = {"wait", "next", "read", "readinto", "stats", "close",
        nullptr};
    // The order must match the names above, as well as the argument counts and usage texts below,
    // because one index serves all four.
    enum { WAIT, NEXT, READ, READINTO, STATS, CLOSE };
    auto *wc = static_cast<WatchCmd *>(cd);
    int sub = 0;
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "subcommand ?arg ...?");
        return TCL_ERROR;
    }
    // Tcl accepts unique abbreviations here, so "st" means "stats". "read" is still found although
    // "readinto" begins with it, because an exact match wins.
    if (Tcl_GetIndexFromObj(interp, objv[1], subs, "subcommand", 0, &sub) != TCL_OK) {
        return TCL_ERROR;
    }
    // Counts include the watcher's name and the subcommand, so "readinto" with its three arguments
    // needs 5.
    static const int argc[] = {3, 2, 3, 5, 2, 2};
    static const char *const usage[] = {"MS", "", "FRAME", "FRAME ADDRESS NBYTES", "", ""};
    if (objc != argc[sub]) {
        Tcl_WrongNumArgs(interp, 2, objv, usage[sub]);
        return TCL_ERROR;
    }
    Watcher &w = *wc->watcher;
    // Keeps the block, and the watcher that w refers to, alive until the end of the call even when
    // the command is deleted meanwhile.
    Tcl_Preserve(wc);
    int rc = TCL_OK;
    try {
        switch (sub) {
        case WAIT: {
            long long ms = 0;
            // The limit is one day, 86400000 ms, which fits the int it is cast to below.
            if (!getIndex(interp, objv[2], 24LL * 3600 * 1000, "wait", &ms)) {
                rc = TCL_ERROR;
                break;
            }
            Tcl_SetObjResult(interp, eventList(w.wait(static_cast<int>(ms))));
            break;
        }
        case NEXT:
            // Looks before taking, so "next" finds new frames even when no event loop is running.
            w.look(false);
            Tcl_SetObjResult(interp, eventList(w.take()));
            break;
        case READ:
            rc = cmdRead(interp, w, objv[2]);
            break;
        case READINTO:
            rc = cmdReadInto(interp, w, objv + 2);
            break;
        case STATS:
            rc = cmdStats(interp, w);
            break;
        case CLOSE:
            // Runs deleteWatch() at once, but the freeing waits for the release below.
            Tcl_DeleteCommandFromToken(interp, Tcl_GetCommandFromObj(interp, objv[0]));
            break;
        }
    } catch (const std::bad_alloc &) {
        rc = toolError(interp, "not enough memory", "MEMORY");
    }
    Tcl_Release(wc);
    return rc;
}

int usage(Tcl_Interp *interp, const std::string &message, const char *option) {
    return toolError(interp, message, "OPTION", option);
}

// Reads option and value pairs into the configuration. An option given twice keeps its last value
// for patterns, times and order. On an error the configuration may be partly filled, and the
// caller drops it.
int parseWatchOptions(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], WatchConfig *c,
        ObjRef *command) {
    static const char *const names[] = {"-pattern", "-nocase", "-poll", "-settle", "-order",
        "-events", "-existing", "-command", "-options", nullptr};
    enum { PATTERN, NOCASE, POLL, SETTLE, ORDER, EVENTS, EXISTING, COMMAND, OPTIONS };
    if (objc % 2) {
        return usage(interp, std::string("option \"") + Tcl_GetString(objv[objc - 1])
                + "\" has no value", Tcl_GetString(objv[objc - 1]));
    }
    for (int i = 0; i < objc; i += 2) {
        int which = 0;
        if (Tcl_GetIndexFromObj(interp, objv[i], names, "option", 0, &which) != TCL_OK) {
            return TCL_ERROR;
        }
        Tcl_Obj *v = objv[i + 1];
        long long n = 0;
        int flag = 0;
        switch (which) {
        case PATTERN: {
            Tcl_Size count = 0;
            Tcl_Obj **items = nullptr;
            if (Tcl_ListObjGetElements(interp, v, &count, &items) != TCL_OK) return TCL_ERROR;
            // Replaces earlier patterns instead of adding to them; an empty list leaves none,
            // which the configuration takes as the default.
            c->patterns.clear();
            for (Tcl_Size k = 0; k < count; k++) c->patterns.push_back(Tcl_GetString(items[k]));
            break;
        }
        case NOCASE:
        case EVENTS:
            if (Tcl_GetBooleanFromObj(interp, v, &flag) != TCL_OK) return TCL_ERROR;
            (which == NOCASE ? c->patternNoCase : c->events) = flag != 0;
            break;
        case POLL:
            if (!getCount(interp, v, 3600 * 1000, "poll interval", &n)) return TCL_ERROR;
            c->pollMs = static_cast<int>(n);
            break;
        case SETTLE:
            if (!getIndex(interp, v, 3600 * 1000, "settle time", &n)) return TCL_ERROR;
            c->settleMs = static_cast<int>(n);
            break;
        case ORDER: {
            static const char *const orders[] = {"name", "arrival", nullptr};
            int o = 0;
            if (Tcl_GetIndexFromObj(interp, v, orders, "order", 0, &o) != TCL_OK) return TCL_ERROR;
            c->byArrival = o == 1;
            break;
        }
        case EXISTING: {
            static const char *const kinds[] = {"none", "newest", "all", nullptr};
            int o = 0;
            if (Tcl_GetIndexFromObj(interp, v, kinds, "existing", 0, &o) != TCL_OK) return TCL_ERROR;
            // The index is cast directly, so these words must stay in the order of the enum:
            // Nothing, Newest, All.
            c->existing = static_cast<WatchConfig::Existing>(o);
            break;
        }
        // An empty script counts as no script: the watcher then sets no timer and is driven by
        // "wait" and "next" alone.
        case COMMAND:
            *command = Tcl_GetCharLength(v) > 0 ? ObjRef(v) : ObjRef();
            break;
        case OPTIONS:
            if (parseToolOptionList(interp, v, &c->opts) != TCL_OK) return TCL_ERROR;
            break;
        }
    }
    return TCL_OK;
}

// Shared by the whole process; atomic because interpreters may run in different threads.
std::atomic<unsigned long> watchCounter{0};

// Creates a watcher and its command. All arguments are parsed before the watcher is built, so a
// bad option fails without any folder having been looked at.
int watchCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "PATHS ?-option value ...?");
        Tcl_SetErrorCode(interp, "QUORIX", "TOOLS", "USAGE", (char *)nullptr);
        return TCL_ERROR;
    }
    WatchConfig config;
    ObjRef command;
    /* The format's defaults, as an empty option list gives them. */
    Tcl_Obj *none = Tcl_NewObj();
    Tcl_IncrRefCount(none);
    int rc = parseToolOptionList(interp, none, &config.opts);
    Tcl_DecrRefCount(none);
    if (rc != TCL_OK) return TCL_ERROR;
    Tcl_Size count = 0;
    Tcl_Obj **items = nullptr;
    if (Tcl_ListObjGetElements(interp, objv[1], &count, &items) != TCL_OK) return TCL_ERROR;
    if (count == 0) return toolError(interp, "no path to watch", "USAGE");
    for (Tcl_Size k = 0; k < count; k++) {
        // Trailing slashes are cut, so "/data/run//" becomes "/data/run", while "/" alone is kept.
        std::string p = Tcl_GetString(items[k]);
        while (p.size() > 1 && p.back() == '/') p.pop_back();
        config.paths.push_back(p);
    }
    if (parseWatchOptions(interp, objc - 2, objv + 2, &config, &command) != TCL_OK) {
        return TCL_ERROR;
    }
    auto wc = std::make_unique<WatchCmd>();
    wc->interp = interp;
    wc->watcher = std::make_unique<Watcher>(interp, std::move(config));
    wc->command = command;
    char name[64];
    // Goes on to the next number while a command of that name exists, since creating it again
    // would replace that command.
    do {
        std::snprintf(name, sizeof name, "::quorix::tools::watch%lu", ++watchCounter);
    } while (Tcl_FindCommand(interp, name, nullptr, 0) != nullptr);
    // From here the Tcl command owns the state, and deleteWatch() is the way it is freed.
    WatchCmd *raw = wc.release();
    Tcl_CreateObjCommand(interp, name, watcherCmd, raw, deleteWatch);
    if (raw->command.get() != nullptr) {
        raw->fd = raw->watcher->eventFd();
        if (raw->fd >= 0) listenForEvents(raw->fd, fileProc, raw);
        schedule(raw);
        /* What the first look found comes from the event loop too. */
        if (raw->watcher->pending()) {
            // The timer just set may be far off, so it is replaced by one that is due at once. It
            // is cancelled first because only one token is remembered. The script is not run
            // directly here, as the caller does not have the watcher's name yet.
            Tcl_DeleteTimerHandler(raw->timer);
            raw->timer = Tcl_CreateTimerHandler(0, timerProc, raw);
        }
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(name, -1));
    return TCL_OK;
}

} // namespace

void createWatchCommands(Tcl_Interp *interp) {
    createToolCommand<watchCmd>(interp, "::quorix::tools::watch");
}
