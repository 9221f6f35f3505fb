/*
 * bus_guard.cpp --
 *
 *	The SIGBUS guard: a handler is in place only while guarded work runs,
 *	and takes only the faults at the guarded bytes, by a jump back to the
 *	guard; any other SIGBUS goes to the action that was in place before.
 *	The state is the thread's own, as the signal is the faulting thread's.
 */

#include "bus_guard.h"

#include <csetjmp>
#include <csignal>

namespace {

struct Guarded {
    const char *first = nullptr;
    const char *end = nullptr;
    bool armed = false;
    sigjmp_buf resume;
    struct sigaction before;
};

thread_local Guarded guarded;

void onBusError(int, siginfo_t *info, void *) {
    Guarded &g = guarded;
    const char *at = static_cast<const char *>(info->si_addr);
    if (g.armed && at >= g.first && at < g.end) {
        g.armed = false;
        siglongjmp(g.resume, 1);
    }
    /* not ours: the faulting read runs again under the earlier action */
    sigaction(SIGBUS, &g.before, nullptr);
}

} // namespace

bool runGuarded(const void *first, std::size_t length, void (*work)(void *),
        void *arg) {
    Guarded &g = guarded;
    g.first = static_cast<const char *>(first);
    g.end = g.first + length;
    struct sigaction ours;
    ours.sa_sigaction = onBusError;
    ours.sa_flags = SA_SIGINFO;
    sigemptyset(&ours.sa_mask);
    if (sigaction(SIGBUS, &ours, &g.before) != 0) {
        work(arg); /* no handler to be had: unguarded, as a plain read */
        return true;
    }
    volatile bool completed = false;
    if (sigsetjmp(g.resume, 1) == 0) {
        g.armed = true;
        work(arg);
        g.armed = false;
        completed = true;
    }
    sigaction(SIGBUS, &g.before, nullptr);
    return completed;
}
