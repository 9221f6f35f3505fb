/*
 * bus_guard_posix.cpp --
 *
 *	The guard on POSIX systems, where a read of a mapped page that the
 *	file no longer holds raises SIGBUS in the reading thread.
 *
 *	One handler serves the whole process: it is installed at the first
 *	guarded read and stays, since installing and restoring it around each
 *	read would undo another thread's guard.  What a guard covers is the
 *	thread's own (a chain of frames on its stack, the innermost first), as
 *	the signal is the faulting thread's.  A SIGBUS that no guard of the
 *	faulting thread covers goes to the action the process had before the
 *	handler was installed: its handler, or the default action, which ends
 *	the process.
 */

#include "bus_guard.h"

#include <atomic>
#include <csetjmp>
#include <csignal>

namespace {

/* One guarded call of a thread: the bytes it covers and where to resume. */
struct Frame {
    const char *first;
    const char *end;
    Frame *outer;
    sigjmp_buf resume;
};

/* The innermost guard of this thread, null when it runs none. */
thread_local Frame *volatile innermost = nullptr;

/*
 * How many threads run a guard now.  While none does, the handler does not
 * touch thread-local storage, whose first use in a thread may allocate.
 */
std::atomic<int> threadsGuarded{0};

/* The process's action before the handler; written once, before it is installed. */
struct sigaction before;

/* The action the process had, now: its handler, or the default action. */
void passOn(int sig, siginfo_t *info, void *context) {
    if (before.sa_flags & SA_SIGINFO) {
        if (before.sa_sigaction != nullptr) {
            before.sa_sigaction(sig, info, context);
            return;
        }
    } else if (before.sa_handler == SIG_IGN) {
        /* a fault cannot be ignored (the kernel ends the process); a sent signal is */
        if (info != nullptr && info->si_code <= 0) return;
    } else if (before.sa_handler != SIG_DFL) {
        before.sa_handler(sig);
        return;
    }
    /* The default action: ends the process, as if no handler had been there.
     * The signal stays blocked until the handler returns, then it is taken. */
    struct sigaction fallback;
    fallback.sa_handler = SIG_DFL;
    fallback.sa_flags = 0;
    sigemptyset(&fallback.sa_mask);
    sigaction(sig, &fallback, nullptr);
    raise(sig);
}

void onBusError(int sig, siginfo_t *info, void *context) {
    if (threadsGuarded.load(std::memory_order_acquire) > 0 && info != nullptr) {
        const char *at = static_cast<const char *>(info->si_addr);
        for (Frame *f = innermost; f != nullptr; f = f->outer) {
            if (at >= f->first && at < f->end) siglongjmp(f->resume, 1);
        }
    }
    passOn(sig, info, context);
}

bool install() {
    struct sigaction ours;
    ours.sa_sigaction = onBusError;
    ours.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&ours.sa_mask);
    /* Read the action first, so that the handler never sees it change. */
    return sigaction(SIGBUS, nullptr, &before) == 0
            && sigaction(SIGBUS, &ours, nullptr) == 0;
}

/* Whether the handler is in place: installed by the first guard of the
 * process, once, whichever thread comes first. */
bool handlerInstalled() {
    static const bool installed = install();
    return installed;
}

} // namespace

bool runGuarded(const void *first, std::size_t length, void (*work)(void *),
        void *arg) {
    if (!handlerInstalled()) {
        work(arg); /* no handler to be had: unguarded, as a plain read */
        return true;
    }
    Frame frame;
    frame.first = static_cast<const char *>(first);
    frame.end = frame.first + length;
    frame.outer = innermost;
    bool outermost = frame.outer == nullptr;
    if (outermost) threadsGuarded.fetch_add(1, std::memory_order_acq_rel);
    volatile bool completed = false;
    if (sigsetjmp(frame.resume, 1) == 0) {
        std::atomic_signal_fence(std::memory_order_seq_cst);
        innermost = &frame;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        work(arg);
        completed = true;
    }
    /* after a fault too: the frames of guards within this one are gone */
    innermost = frame.outer;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (outermost) threadsGuarded.fetch_sub(1, std::memory_order_acq_rel);
    return completed;
}
