/*
 * bus_guard_test_win32.cpp --
 *
 *	The Windows guard of mapped reads: a read of bytes that are gone
 *	faults, and the guard of the reading thread (the innermost one that
 *	covers the bytes) resumes, in several threads at once.  The bytes are
 *	address space reserved without memory behind it, whose reads fault as
 *	a lost page of a mapping does.
 */

#include <windows.h>

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bus_guard.h"

namespace {

/* Two pages that any read faults on. */
struct GoneBytes {
    GoneBytes() {
        bytes = static_cast<const unsigned char *>(
                VirtualAlloc(nullptr, 2 * 4096, MEM_RESERVE, PAGE_NOACCESS));
    }
    ~GoneBytes() {
        if (bytes != nullptr) VirtualFree(const_cast<unsigned char *>(bytes), 0, MEM_RELEASE);
    }
    const unsigned char *bytes = nullptr;
};

} // namespace

TEST(BusGuardWindows, AReadOfBytesThatAreGoneEndsTheGuardedWork) {
    GoneBytes gone;
    ASSERT_NE(gone.bytes, nullptr);
    volatile int before = 0, after = 0;
    volatile unsigned char sink = 0;
    auto work = [&] {
        before = 1;
        sink = gone.bytes[4096 + 17];
        after = 1;
    };
    EXPECT_FALSE(runGuarded(gone.bytes, 2 * 4096, work));
    EXPECT_EQ(before, 1);
    EXPECT_EQ(after, 0);
    /* and again: the handler stays in place */
    EXPECT_FALSE(runGuarded(gone.bytes, 2 * 4096, work));
    unsigned char plain[16] = {1};
    auto fine = [&] { sink = plain[3]; };
    EXPECT_TRUE(runGuarded(plain, sizeof plain, fine));
    (void)sink;
}

TEST(BusGuardWindows, TheInnermostGuardThatCoversTheBytesResumes) {
    GoneBytes gone;
    ASSERT_NE(gone.bytes, nullptr);
    unsigned char other[64] = {};
    volatile unsigned char sink = 0;
    volatile bool innerResult = true, outerGoesOn = false;
    /* the inner guard covers other bytes: the fault is the outer one's */
    auto outer = [&] {
        auto inner = [&] { sink = gone.bytes[5]; };
        innerResult = runGuarded(other, sizeof other, inner);
        outerGoesOn = true;
    };
    EXPECT_FALSE(runGuarded(gone.bytes, 2 * 4096, outer));
    EXPECT_FALSE(outerGoesOn);
    /* the inner guard covers them: it resumes, the outer goes on */
    auto outer2 = [&] {
        auto inner = [&] { sink = gone.bytes[4100]; };
        innerResult = runGuarded(gone.bytes, 2 * 4096, inner);
        outerGoesOn = true;
    };
    EXPECT_TRUE(runGuarded(other, sizeof other, outer2));
    EXPECT_FALSE(innerResult);
    EXPECT_TRUE(outerGoesOn);
    (void)sink;
}

TEST(BusGuardWindows, ThreadsFaultingAtOnceEachResumeInTheirOwnGuard) {
    GoneBytes gone;
    ASSERT_NE(gone.bytes, nullptr);
    constexpr int kThreads = 8, kRounds = 200;
    std::atomic<int> caught{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            volatile unsigned char sink = 0;
            for (int r = 0; r < kRounds; r++) {
                auto work = [&] { sink = gone.bytes[(t * 997 + r) % (2 * 4096)]; };
                if (!runGuarded(gone.bytes, 2 * 4096, work)) caught++;
            }
            (void)sink;
        });
    }
    for (auto &th : threads) th.join();
    EXPECT_EQ(caught.load(), kThreads * kRounds);
}
