/*
 * bus_guard_win32.cpp --
 *
 *	The guard on Windows, where a read of a mapped page that the file no
 *	longer holds (a file cut short on a share, a medium removed) raises
 *	EXCEPTION_IN_PAGE_ERROR in the reading thread.  mingw-w64 has no
 *	__try, so one vectored exception handler serves the whole process,
 *	added at the first guarded read and kept.  What a guard covers is
 *	the thread's own: a chain of frames on its stack, the innermost
 *	first.  A fault at bytes that a guard of the faulting thread covers
 *	resumes in that guard: the handler points the thread's context at a
 *	function that jumps back to where the guard began, so that the jump
 *	runs outside the system's exception dispatch.  Any other exception
 *	goes on to the handlers the process has, as without the guard.
 */

#include "bus_guard.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace {

/* One guarded call of a thread: the bytes it covers and where to resume. */
struct Frame {
    const char *first;
    const char *end;
    Frame *outer;
    void *resume[5]; /* __builtin_setjmp's buffer */
};

/* The innermost guard of this thread, null when it runs none. */
thread_local Frame *volatile innermost = nullptr;

/* How many threads run a guard now: while none does, the handler does
   not look at thread-local storage. */
std::atomic<int> threadsGuarded{0};

bool installed = false;
std::once_flag installOnce;

/* Where a faulting read goes on: back into its guard. */
[[noreturn]] void resumeGuard(Frame *frame) {
    __builtin_longjmp(frame->resume, 1);
}

LONG CALLBACK onException(EXCEPTION_POINTERS *info) {
    const EXCEPTION_RECORD *rec = info->ExceptionRecord;
    /* A page the file no longer holds; an access violation within the
       guarded bytes of a read-only view is the same loss. */
    bool lostPage = rec->ExceptionCode == EXCEPTION_IN_PAGE_ERROR
            || rec->ExceptionCode == EXCEPTION_ACCESS_VIOLATION;
    if (!lostPage || rec->NumberParameters < 2
            || threadsGuarded.load(std::memory_order_acquire) == 0) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    const char *at = reinterpret_cast<const char *>(rec->ExceptionInformation[1]);
    for (Frame *f = innermost; f != nullptr; f = f->outer) {
        if (at >= f->first && at < f->end) {
            CONTEXT *c = info->ContextRecord;
            /* a call of resumeGuard(f) below the faulting frame: the
               stack aligned as at a function's entry */
            c->Rsp = ((c->Rsp - 512) & ~static_cast<DWORD64>(15)) - 8;
            c->Rcx = reinterpret_cast<DWORD64>(f);
            c->Rip = reinterpret_cast<DWORD64>(&resumeGuard);
            return EXCEPTION_CONTINUE_EXECUTION;
        }
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

void install() {
    installed = AddVectoredExceptionHandler(1, onException) != nullptr;
}

/* The guarded call itself, apart from runGuarded so that the jump back
   lands in a frame whose locals live in memory. */
__attribute__((noinline)) bool guardedCall(Frame *frame, void (*work)(void *), void *arg) {
    if (__builtin_setjmp(frame->resume) != 0) return false;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    innermost = frame;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    work(arg);
    return true;
}

} // namespace

bool runGuarded(const void *first, std::size_t length, void (*work)(void *),
        void *arg) {
    std::call_once(installOnce, install);
    if (!installed) {
        work(arg); /* no handler to be had: unguarded, as a plain read */
        return true;
    }
    Frame frame;
    frame.first = static_cast<const char *>(first);
    frame.end = frame.first + length;
    frame.outer = innermost;
    bool outermost = frame.outer == nullptr;
    if (outermost) threadsGuarded.fetch_add(1, std::memory_order_acq_rel);
    bool completed = guardedCall(&frame, work, arg);
    /* after a fault too: the frames of guards within this one are gone */
    innermost = frame.outer;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (outermost) threadsGuarded.fetch_sub(1, std::memory_order_acq_rel);
    return completed;
}
