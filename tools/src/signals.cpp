/*
 * signals.cpp --
 *
 *	What a tool leaves behind when it is interrupted: temporary files (and
 *	empty folders) it registered are removed, and child processes it registered are passed
 *	the signal, before the process ends as the signal says (SIGINT,
 *	SIGTERM or SIGHUP; one that was ignored when the handler was first
 *	needed stays ignored).  Tcl has no signal handling of its own.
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
 *	slots that are published atomically and calls unlink(2), kill(2),
 *	rmdir(2), write(2), sigaction(2) and raise(3), which are
 *	async-signal-safe.  A path's storage is never freed, not even by the
 *	destructors at exit (a signal may come while they run): a slot that
 *	is emptied hands its string to a list that is never destroyed.
 */

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

#include <tcl.h>

#include "commands.h"
#include "signals.h"
#include "values.h"

namespace {

/* Temporary files and children registered at once: a tool has one
   temporary output per conversion and one child per parallel job. */
constexpr std::size_t kMaxPaths = 256;
constexpr std::size_t kMaxChildren = 1024;

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<const char *> pathSlots[kMaxPaths];
std::atomic<pid_t> childSlots[kMaxChildren];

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
std::atomic<pid_t> notePid{0};

/* Holds in force, and the signal that arrived during one (0: none). */
std::atomic<int> holdCount{0};
std::atomic<int> pendingSignal{0};

void writeAll(int fd, const char *text) {
    std::size_t left = std::strlen(text);
    while (left > 0) {
        ssize_t n = write(fd, text, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        left -= static_cast<std::size_t>(n);
    }
}

/* Cleans up and ends the process as the signal says. */
void endBySignal(int sig) {
    const char *note = noteSlot.load();
    if (note != nullptr && notePid.load() == getpid()) writeAll(STDERR_FILENO, note);
    for (auto &slot : pathSlots) {
        const char *path = slot.load();
        if (path != nullptr) (void)unlink(path);
    }
    /* Folders go once the files in them have. */
    for (auto &slot : pathSlots) {
        const char *path = slot.load();
        if (path != nullptr) (void)rmdir(path);
    }
    for (auto &slot : childSlots) {
        pid_t pid = slot.load();
        if (pid > 0) (void)kill(pid, sig);
    }
    /* End as the signal says: the default action, delivered when this
       handler returns and the signal is no longer blocked. */
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    (void)sigaction(sig, &dfl, nullptr);
    (void)raise(sig);
}

extern "C" void onFatalSignal(int sig) {
    int savedErrno = errno;
    /* During a hold the signal waits; the pending one is stored before the
       hold is read, and taken by exchange, so that exactly one of this
       handler and the end of the hold acts on it. */
    pendingSignal.store(sig);
    if (holdCount.load() == 0) {
        int pending = pendingSignal.exchange(0);
        if (pending != 0) endBySignal(pending);
    }
    errno = savedErrno;
}

void installHandlers() {
    if (handlersInstalled) return;
    handlersInstalled = true;
    struct sigaction act {};
    act.sa_handler = onFatalSignal;
    /* A handler that returns (during a hold) lets system calls go on. */
    act.sa_flags = SA_RESTART;
    sigemptyset(&act.sa_mask);
    /* One handler at a time: a second signal waits for the first. */
    for (int sig : kSignals) sigaddset(&act.sa_mask, sig);
    for (int sig : kSignals) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) != 0) continue;
        if (old.sa_handler == SIG_IGN) continue;
        (void)sigaction(sig, &act, nullptr);
    }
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

int setNote(Tcl_Obj *textObj) {
    std::string native = nativePath(textObj);
    std::lock_guard<std::mutex> guard(storageLock);
    notePid.store(getpid());
    noteSlot.store(native.empty() ? nullptr : keptCopy(native));
    installHandlers();
    return TCL_OK;
}

int removePath(Tcl_Interp *interp, Tcl_Obj *pathObj) {
    std::string native = absoluteNativePath(pathObj);
    return registerRemoval(native.c_str()) ? TCL_OK : fullError(interp, "files");
}

} // namespace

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

int signalChild(Tcl_Interp *interp, pid_t pid) {
    std::lock_guard<std::mutex> guard(storageLock);
    for (auto &slot : childSlots) {
        pid_t expected = 0;
        if (slot.compare_exchange_strong(expected, pid)) {
            installHandlers();
            return TCL_OK;
        }
    }
    return fullError(interp, "processes");
}

int forgetChild(pid_t pid) {
    std::lock_guard<std::mutex> guard(storageLock);
    for (auto &slot : childSlots) {
        pid_t expected = pid;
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
    if (pid <= 0 || static_cast<Tcl_WideInt>(static_cast<pid_t>(pid)) != pid) {
        return toolError(interp, std::string("not a process id: \"")
                + Tcl_GetString(objv[2]) + "\"", "SIGNALS", "PID");
    }
    if (which == SIGNAL) return signalChild(interp, static_cast<pid_t>(pid));
    return forgetChild(static_cast<pid_t>(pid));
}

} // namespace

void createSignalCommands(Tcl_Interp *interp) {
    createToolCommand<onSignalCmd>(interp, "::quorix::tools::onsignal");
}
