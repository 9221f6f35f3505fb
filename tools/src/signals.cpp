/*
 * signals.cpp --
 *
 *	What a tool leaves behind when it is interrupted: temporary files (and
 *	empty folders) it registered are removed, and child processes it
 *	registered are passed the interrupt, before the process ends as the
 *	interrupt says (on Linux SIGINT, SIGTERM or SIGHUP, one that was
 *	ignored when the handler was first needed staying ignored; on Windows
 *	Ctrl-C, Ctrl-Break and the closing of the console).  Tcl has no
 *	signal handling of its own.  The system's side, the handler and the
 *	steps of the way out, is in signals_posix.cpp and signals_win32.cpp.
 *
 *	    ::quorix::tools::onsignal remove PATH   remove PATH on a signal
 *	    ::quorix::tools::onsignal keep PATH     no longer
 *	    ::quorix::tools::onsignal signal PID    pass the signal to PID
 *	    ::quorix::tools::onsignal forget PID    no longer
 *	    ::quorix::tools::onsignal note TEXT     write TEXT (a line) to
 *	                                            standard error first
 *
 *	Work that must not be cut short (the rewrite of a file in place)
 *	holds the signals (SignalHold): a signal that arrives meanwhile is
 *	acted on when the last hold ends.  The hold is a flag the handler
 *	reads, not a signal mask, so it also covers signals delivered to
 *	other threads.
 *
 *	The handler may run on any thread, at any moment, so it only reads
 *	slots that are published atomically and calls the steps of
 *	interrupts.h, which are async-signal-safe on Linux.  A path's storage
 *	is never freed, not even by the destructors at exit (a signal may
 *	come while they run): a slot that is emptied hands its string to a
 *	list that is never destroyed.
 */

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <tcl.h>

#include "commands.h"
#include "interrupts.h"
#include "signals.h"
#include "values.h"

namespace {

/* Temporary files and children registered at once: a tool has one
   temporary output per conversion and one child per parallel job. */
constexpr std::size_t kMaxPaths = 256;
constexpr std::size_t kMaxChildren = 1024;

std::atomic<const char *> pathSlots[kMaxPaths];
std::atomic<std::int64_t> childSlots[kMaxChildren];

/* Strings of the path slots; those of emptied slots stay here until exit,
   since the handler may still be reading them. */
std::mutex storageLock;
/* Never destroyed: its strings must outlive the static destructors. */
std::vector<std::unique_ptr<char[]>> &storage = *new std::vector<std::unique_ptr<char[]>>;
bool handlersInstalled = false;

/* The line written before the tool ends by a signal (nullptr: none); its
   storage lives in storage, as the paths' does. */
std::atomic<const char *> noteSlot{nullptr};
/* The process that set the note: a child forked but not yet started on
   its own program runs this handler too, and must not say it. */
std::atomic<std::int64_t> notePid{0};

/* Holds in force, and the signal that arrived during one (0: none). */
std::atomic<int> holdCount{0};
std::atomic<int> pendingSignal{0};

/* Cleans up and ends the process as the signal says. */
void endBySignal(int sig) {
    stopOtherThreads();
    const char *note = noteSlot.load();
    if (note != nullptr && notePid.load() == currentProcessId()) writeNoteNow(note);
    for (auto &slot : pathSlots) {
        const char *path = slot.load();
        if (path != nullptr) removeFileNow(path);
    }
    /* Folders go once the files in them have. */
    for (auto &slot : pathSlots) {
        const char *path = slot.load();
        if (path != nullptr) removeFolderNow(path);
    }
    for (auto &slot : childSlots) {
        std::int64_t pid = slot.load();
        if (pid > 0) passInterrupt(pid, sig);
    }
    for (auto &slot : childSlots) {
        std::int64_t pid = slot.load();
        if (pid > 0) awaitChild(pid, sig);
    }
    endProcessBy(sig);
}

void installHandlers() {
    if (handlersInstalled) return;
    handlersInstalled = true;
    installInterruptHandlers();
}

int usageError(Tcl_Interp *interp, Tcl_Obj *const objv[]) {
    Tcl_WrongNumArgs(interp, 1, objv, "remove|keep PATH, signal|forget PID or note TEXT");
    return TCL_ERROR;
}

int fullError(Tcl_Interp *interp, const char *what) {
    return toolError(interp, std::string("too many ") + what
            + " registered for removal or signals at once", "SIGNALS", "FULL");
}


/* A copy of the text that lives until exit. */
const char *keptCopy(const std::string &text) {
    auto copy = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(copy.get(), text.c_str(), text.size() + 1);
    const char *kept = copy.get();
    storage.push_back(std::move(copy));
    return kept;
}

/* Text in the system's encoding, as the terminal shows it. */
std::string systemText(Tcl_Obj *textObj) {
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    Tcl_UtfToExternalDString(nullptr, Tcl_GetString(textObj), -1, &ds);
    std::string text(Tcl_DStringValue(&ds), static_cast<std::size_t>(Tcl_DStringLength(&ds)));
    Tcl_DStringFree(&ds);
    return text;
}

int setNote(Tcl_Obj *textObj) {
    std::string native = systemText(textObj);
    std::lock_guard<std::mutex> guard(storageLock);
    notePid.store(currentProcessId());
    noteSlot.store(native.empty() ? nullptr : keptCopy(native));
    installHandlers();
    return TCL_OK;
}

int removePath(Tcl_Interp *interp, Tcl_Obj *pathObj) {
    std::string native = absoluteNativePath(pathObj);
    return registerRemoval(native.c_str()) ? TCL_OK : fullError(interp, "files");
}

} // namespace

void onInterrupt(int sig) {
    /* During a hold the signal waits; the pending one is stored before the
       hold is read, and taken by exchange, so that exactly one of this
       handler and the end of the hold acts on it. */
    pendingSignal.store(sig);
    if (holdCount.load() == 0) {
        int pending = pendingSignal.exchange(0);
        if (pending != 0) endBySignal(pending);
    }
}

bool registerRemoval(const char *native) {
    std::lock_guard<std::mutex> guard(storageLock);
    auto copy = std::make_unique<char[]>(std::strlen(native) + 1);
    std::memcpy(copy.get(), native, std::strlen(native) + 1);
    for (auto &slot : pathSlots) {
        const char *expected = nullptr;
        if (slot.compare_exchange_strong(expected, copy.get())) {
            storage.push_back(std::move(copy));
            installHandlers();
            return true;
        }
    }
    return false;
}

void forgetRemoval(const char *native) {
    std::lock_guard<std::mutex> guard(storageLock);
    for (auto &slot : pathSlots) {
        const char *path = slot.load();
        if (path != nullptr && std::strcmp(native, path) == 0) {
            slot.store(nullptr);
            break;
        }
    }
}

SignalHold::SignalHold() {
    {
        std::lock_guard<std::mutex> guard(storageLock);
        installHandlers();
    }
    holdCount.fetch_add(1);
}

SignalHold::~SignalHold() {
    if (holdCount.fetch_sub(1) == 1) {
        int pending = pendingSignal.exchange(0);
        if (pending != 0) endBySignal(pending);
    }
}

namespace {

int keepPath(Tcl_Obj *pathObj) {
    forgetRemoval(absoluteNativePath(pathObj).c_str());
    return TCL_OK;
}

int signalChild(Tcl_Interp *interp, std::int64_t pid) {
    std::lock_guard<std::mutex> guard(storageLock);
    for (auto &slot : childSlots) {
        std::int64_t expected = 0;
        if (slot.compare_exchange_strong(expected, pid)) {
            installHandlers();
            return TCL_OK;
        }
    }
    return fullError(interp, "processes");
}

int forgetChild(std::int64_t pid) {
    std::lock_guard<std::mutex> guard(storageLock);
    for (auto &slot : childSlots) {
        std::int64_t expected = pid;
        if (slot.compare_exchange_strong(expected, 0)) break;
    }
    return TCL_OK;
}

int onSignalCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    static const char *const subs[] = {"remove", "keep", "signal", "forget", "note", nullptr};
    enum { REMOVE, KEEP, SIGNAL, FORGET, NOTE };
    if (objc != 3) return usageError(interp, objv);
    int which = 0;
    if (Tcl_GetIndexFromObj(interp, objv[1], subs, "subcommand", 0, &which) != TCL_OK) {
        return TCL_ERROR;
    }
    if (which == REMOVE) return removePath(interp, objv[2]);
    if (which == KEEP) return keepPath(objv[2]);
    if (which == NOTE) return setNote(objv[2]);
    Tcl_WideInt pid = 0;
    if (Tcl_GetWideIntFromObj(interp, objv[2], &pid) != TCL_OK) return TCL_ERROR;
    if (pid <= 0 || !validProcessId(pid)) {
        return toolError(interp, std::string("not a process id: \"")
                + Tcl_GetString(objv[2]) + "\"", "SIGNALS", "PID");
    }
    if (which == SIGNAL) return signalChild(interp, static_cast<std::int64_t>(pid));
    return forgetChild(static_cast<std::int64_t>(pid));
}

} // namespace

void createSignalCommands(Tcl_Interp *interp) {
    createToolCommand<onSignalCmd>(interp, "::quorix::tools::onsignal");
}
