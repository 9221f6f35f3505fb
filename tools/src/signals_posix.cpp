/*
 * signals_posix.cpp --
 *
 *	The POSIX side of the interrupt handling of signals.cpp: SIGINT,
 *	SIGTERM and SIGHUP through sigaction, and a way out by unlink(2),
 *	rmdir(2), kill(2), write(2), sigaction(2) and raise(3), which are
 *	async-signal-safe.
 */

#include <cerrno>
#include <csignal>
#include <cstring>

#include <sys/types.h>
#include <unistd.h>

#include "interrupts.h"

namespace {

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void onFatalSignal(int sig) {
    int savedErrno = errno;
    onInterrupt(sig);
    errno = savedErrno;
}

} // namespace

void installInterruptHandlers() {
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
        /* An ignored signal stays ignored, and one that the program
           handles itself stays its own (Python's SIGINT raises
           KeyboardInterrupt once the command returns, and the command's
           own cleanup removes what it made). */
        if ((old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) continue;
        (void)sigaction(sig, &act, nullptr);
    }
}

void stopOtherThreads() {
    /* the handler runs in the thread that took the signal */
}

std::int64_t currentProcessId() {
    return static_cast<std::int64_t>(getpid());
}

bool validProcessId(std::int64_t pid) {
    return static_cast<std::int64_t>(static_cast<pid_t>(pid)) == pid;
}

void writeNoteNow(const char *text) {
    std::size_t left = std::strlen(text);
    while (left > 0) {
        ssize_t n = write(STDERR_FILENO, text, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        left -= static_cast<std::size_t>(n);
    }
}

void removeFileNow(const char *native) {
    (void)unlink(native);
}

void removeFolderNow(const char *native) {
    (void)rmdir(native);
}

void passInterrupt(std::int64_t pid, int sig) {
    (void)kill(static_cast<pid_t>(pid), sig);
}

void awaitChild(std::int64_t, int) {
    /* each child ends by the signal on its own */
}

void endProcessBy(int sig) {
    /* End as the signal says: the default action, delivered when this
       handler returns and the signal is no longer blocked. */
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    (void)sigaction(sig, &dfl, nullptr);
    (void)raise(sig);
}
