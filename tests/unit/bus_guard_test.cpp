/*
 * bus_guard_test.cpp --
 *
 *	The guard of mapped reads in several threads at once: guards that
 *	overlap in time, each catching only its own thread's faults, and a
 *	fault outside every guard handled as the process would without the
 *	guard.  Each case runs in a fresh process of its own (gtest's
 *	"threadsafe" death tests re-run the program), so that the action the
 *	process has before its first guard is the one the case sets.
 */

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "bus_guard.h"

namespace {

/* Two pages mapped from a file that is then emptied: any read of them faults. */
class Vanished {
public:
    explicit Vanished(const std::string &path) {
        length = static_cast<std::size_t>(2 * sysconf(_SC_PAGESIZE));
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) std::abort();
        ::unlink(path.c_str());
        if (ftruncate(fd, static_cast<off_t>(length)) != 0) std::abort();
        void *p = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED || ftruncate(fd, 0) != 0) std::abort();
        ::close(fd);
        bytes = static_cast<const volatile unsigned char *>(p);
    }
    ~Vanished() { munmap(const_cast<unsigned char *>(bytes), length); }
    Vanished(const Vanished &) = delete;
    Vanished &operator=(const Vanished &) = delete;

    /* A read of the second page: it faults. */
    unsigned char touch() const { return bytes[length / 2]; }

    const volatile unsigned char *bytes = nullptr;
    std::size_t length = 0;
};

std::string scratch(const char *name) {
    return testing::TempDir() + "busguard-" + std::to_string(::getpid()) + "-" + name;
}

/* Steps taken in turn by the threads of a case. */
class Steps {
public:
    void await(int step) {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return now >= step; });
    }
    void reach(int step) {
        {
            std::lock_guard<std::mutex> lock(m);
            now = step;
        }
        cv.notify_all();
    }

private:
    std::mutex m;
    std::condition_variable cv;
    int now = 0;
};

/* How a case ends its child process, read by the parent. */
enum Outcome {
    kAsExpected = 0,
    kGuardMissedFault = 3, /* a read that should have faulted did not */
    kGuardLostRead = 4     /* a guard's result is not what its read did */
};

/*
 * Two threads whose guards overlap: A's starts, B's starts within it, A's
 * ends (by a fault of A's read or normally) while B's still runs, then B's
 * read faults or B's guard ends normally.  The results of both guards
 * must be as their own reads make them.
 */
int overlappingGuards(bool aFaults, bool bFaults, int afterward(const Vanished &)) {
    Vanished a(scratch("a")), b(scratch("b"));
    Steps steps;
    bool aRead = false, bRead = false;
    volatile unsigned char sum = 0;
    std::thread first([&] {
        auto work = [&] {
            steps.reach(1);
            steps.await(2);
            if (aFaults) sum = sum + a.touch();
        };
        aRead = runGuarded(const_cast<unsigned char *>(a.bytes), a.length, work);
        steps.reach(3);
    });
    int last = kAsExpected;
    std::thread second([&] {
        steps.await(1);
        auto work = [&] {
            steps.reach(2);
            steps.await(3);
            if (bFaults) sum = sum + b.touch();
        };
        bRead = runGuarded(const_cast<unsigned char *>(b.bytes), b.length, work);
        /* this thread has guarded reads: now one of its reads outside a guard */
        if (afterward != nullptr) last = afterward(b);
    });
    first.join();
    second.join();
    if (aRead == aFaults || bRead == bFaults) return kGuardLostRead;
    return last;
}

/* A fault in a thread that has no guard running. */
int faultUnguarded(const Vanished &v) {
    volatile unsigned char sum = v.touch();
    (void)sum;
    return kAsExpected;
}

/* A fault within a guard, at bytes that the guard does not cover. */
int faultBesideAGuard(const Vanished &v) {
    Vanished other(scratch("other"));
    volatile unsigned char sum = 0;
    auto work = [&] { sum = sum + v.touch(); };
    runGuarded(const_cast<unsigned char *>(other.bytes), other.length, work);
    return kAsExpected;
}

/* The process's own handler, there before its first guard. */
constexpr int kOwnHandlerRan = 42;
void ownHandler(int) { _exit(kOwnHandlerRan); }

void setAction(void (*handler)(int)) {
    struct sigaction action;
    action.sa_handler = handler;
    action.sa_flags = 0;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, nullptr);
}

/* Runs a case in the child: the action before, then the exit code of the case. */
[[noreturn]] void runCase(void (*before)(int), bool aFaults, bool bFaults,
        int afterward(const Vanished &)) {
    setAction(before);
    alarm(20); /* a handler that loops ends by SIGALRM, not by the expected end */
    std::_Exit(overlappingGuards(aFaults, bFaults, afterward));
}

class BusGuard : public testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        /* an emulator of another processor (the s390x run) ends the program
         * at such a fault whatever its handlers */
        if (std::getenv("QUORIX_QEMU_USER") != nullptr) {
            GTEST_SKIP() << "faults of a truncated mapping do not reach handlers here";
        }
    }
};

TEST_F(BusGuard, GuardsThatOverlapInTimeEachTakeTheirOwnThreadsFaults) {
    struct Case {
        const char *name;
        bool aFaults, bFaults;
    };
    const Case cases[] = {
        {"both faulting", true, true},
        {"the first ending normally, the second faulting", false, true},
        {"the first faulting, the second ending normally", true, false},
        {"both ending normally", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(runCase(SIG_DFL, c.aFaults, c.bFaults, nullptr),
                testing::ExitedWithCode(kAsExpected), "");
    }
}

TEST_F(BusGuard, AFaultOutsideEveryGuardIsHandledAsWithoutTheGuard) {
    /* after guards that overlapped, in a thread that ran one */
    EXPECT_EXIT(runCase(SIG_DFL, false, false, faultUnguarded),
            testing::KilledBySignal(SIGBUS), "");
    EXPECT_EXIT(runCase(ownHandler, false, false, faultUnguarded),
            testing::ExitedWithCode(kOwnHandlerRan), "");
    EXPECT_EXIT(runCase(SIG_DFL, true, true, faultBesideAGuard),
            testing::KilledBySignal(SIGBUS), "");
    EXPECT_EXIT(runCase(ownHandler, true, false, faultBesideAGuard),
            testing::ExitedWithCode(kOwnHandlerRan), "");
}

TEST_F(BusGuard, AGuardWithinAnotherOfTheSameThreadResumesTheOneWhoseBytesFaulted) {
    auto nested = [] {
        setAction(SIG_DFL);
        alarm(20);
        Vanished outer(scratch("outer")), inner(scratch("inner"));
        volatile unsigned char sum = 0;
        bool innerRead = true;
        auto outerWork = [&] {
            auto innerWork = [&] { sum = sum + outer.touch(); };
            innerRead = runGuarded(const_cast<unsigned char *>(inner.bytes),
                    inner.length, innerWork);
        };
        bool outerRead = runGuarded(const_cast<unsigned char *>(outer.bytes),
                outer.length, outerWork);
        /* the outer guard took the fault; the inner one never returned */
        if (outerRead || !innerRead) std::_Exit(kGuardLostRead);
        /* and no guard is left to take one */
        sum = sum + inner.touch();
        std::_Exit(kGuardMissedFault);
    };
    EXPECT_EXIT(nested(), testing::KilledBySignal(SIGBUS), "");
}

} // namespace
