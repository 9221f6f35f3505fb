/*
 * reader_channel_test.cpp --
 *
 *	ChnRead over the kinds of channel that data can come through: a plain
 *	file (read past the channel's buffer, measured in two passes), a file
 *	with a transform stacked on it, a pipe (read once), and channels made
 *	in Tcl that seek, cannot seek, deliver less the second time or fail to
 *	seek.  Each must give the pixels of the same bytes read as string data,
 *	and leave the channel where a plain Tcl_Read reader would.
 */

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tk_env.h"

#include "base_api.h"
#include "bus_guard.h"
#include "callbacks.h"

namespace {

/* Channel kinds, made in Tcl from a file that holds the data. */
const char kChannels[] = R"(
namespace eval ::chantest {
    variable data
    variable pos
    variable mode

    # A transform that passes every byte on unchanged.
    proc identity {cmd chan args} {
        switch -- $cmd {
            initialize { return {initialize finalize read write clear drain flush} }
            read - write { return [lindex $args 0] }
            default { return }
        }
    }

    # A read-only channel over ::chantest::data.  mode($chan): seek (can
    # seek), noseek (cannot), shrink (the data shrinks to shrinkTo bytes
    # when the channel is first brought back to a place), badseek (tells
    # where it is but cannot go anywhere).
    proc memory {cmd chan args} {
        variable data
        variable pos
        variable mode
        variable shrinkTo
        switch -- $cmd {
            initialize {
                set pos($chan) 0
                set m {initialize finalize watch read}
                if {$mode(next) ne "noseek"} { lappend m seek }
                set mode($chan) $mode(next)
                return $m
            }
            finalize { unset pos($chan) mode($chan) }
            watch {}
            read {
                set n [lindex $args 0]
                set d [string range $data($chan) $pos($chan) [expr {$pos($chan) + $n - 1}]]
                incr pos($chan) [string length $d]
                return $d
            }
            seek {
                lassign $args offset base
                if {$base eq "current" && $offset == 0} { return $pos($chan) }
                if {$mode($chan) eq "badseek"} { error "seek refused" }
                if {$mode($chan) eq "shrink"} {
                    set data($chan) [string range $data($chan) 0 [expr {$shrinkTo - 1}]]
                    set mode($chan) seek
                }
                switch -- $base {
                    start { set pos($chan) $offset }
                    current { incr pos($chan) $offset }
                    end { set pos($chan) [expr {[string length $data($chan)] + $offset}] }
                }
                return $pos($chan)
            }
        }
    }

    proc open {kind path} {
        variable data
        variable mode
        switch -- $kind {
            file { set c [::open $path rb] }
            stacked {
                set c [::open $path rb]
                chan push $c ::chantest::identity
            }
            pipe { set c [::open |[list cat $path] rb] }
            default {
                set f [::open $path rb]
                set d [read $f]
                close $f
                set mode(next) $kind
                set c [chan create read ::chantest::memory]
                set data($c) $d
            }
        }
        fconfigure $c -translation binary
        return $c
    }
}
)";

/* An image of w x h pixels: samples that differ from pixel to pixel. */
std::string image(int w, int h, int nchan, const char *type) {
    std::string s = rawHeader(w, h, nchan, type);
    std::size_t n = static_cast<std::size_t>(w) * h * nchan;
    for (std::size_t i = 0; i < n; i++) {
        if (std::strcmp(type, "float") == 0) {
            float v = std::sin(static_cast<float>(i) * 0.001f) * 300.0f
                    + static_cast<float>(i % 97);
            s.append(reinterpret_cast<const char *>(&v), 4);
        } else if (std::strcmp(type, "short") == 0) {
            std::uint16_t v = static_cast<std::uint16_t>(i * 7919u);
            s.append(reinterpret_cast<const char *>(&v), 2);
        } else {
            s += static_cast<char>(i * 31u);
        }
    }
    return s;
}

struct Photo : TestPhoto {
    /* Size and every pixel's red, green and blue. */
    std::string pixels() const {
        Tk_PhotoImageBlock b;
        Tk_PhotoGetImage(handle, &b);
        std::string s = std::to_string(b.width) + "x" + std::to_string(b.height) + ":";
        for (int y = 0; y < b.height; y++) {
            for (int x = 0; x < b.width; x++) {
                const unsigned char *p = b.pixelPtr + y * b.pitch + x * b.pixelSize;
                for (int k = 0; k < 3; k++) s += static_cast<char>(p[b.offset[k]]);
            }
        }
        return s;
    }
    /* Red of row y, as numbers. */
    std::vector<int> row(int y) const {
        Tk_PhotoImageBlock b;
        Tk_PhotoGetImage(handle, &b);
        std::vector<int> r;
        for (int x = 0; x < b.width; x++) {
            r.push_back(b.pixelPtr[y * b.pitch + x * b.pixelSize + b.offset[0]]);
        }
        return r;
    }
};

struct Region {
    int destX, destY, width, height, srcX, srcY;
};

class ChannelRead : public testing::Test {
protected:
    std::string path;

    void SetUp() override {
        static bool defined = false;
        if (!defined) {
            evalTcl(kChannels);
            defined = true;
        }
        path = testing::TempDir() + "chantest-" + std::to_string(::getpid()) + ".raw";
    }
    void TearDown() override { std::remove(path.c_str()); }

    void writeFile(const std::string &data) {
        FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
    }

    /* ChnRead through a channel of the kind; rc, and the result text. */
    int chnRead(const std::string &kind, const char *format, const Region &g,
            Photo &photo, std::string *result, std::string *rest,
            std::string *code = nullptr) {
        int opened = TCL_OK;
        std::string name = evalTcl("::chantest::open " + kind + " " + path, &opened);
        EXPECT_EQ(opened, TCL_OK) << name;
        Tcl_Channel chan = Tcl_GetChannel(testInterp(), name.c_str(), nullptr);
        Tcl_Obj *formatObj = Tcl_NewStringObj(format, -1);
        Tcl_IncrRefCount(formatObj);
        resetResult();
        int rc = ChnRead(testInterp(), chan, path.c_str(), formatObj,
                photo.handle, g.destX, g.destY, g.width, g.height, g.srcX, g.srcY);
        *result = resultText();
        if (code != nullptr) *code = errorCode();
        Tcl_DecrRefCount(formatObj);
        if (rest != nullptr) *rest = evalTcl("read " + name);
        evalTcl("close " + name);
        return rc;
    }

    /* The same bytes as string data, the way every other read is judged. */
    std::string objPixels(const std::string &data, const char *format,
            const Region &g) {
        Photo photo;
        Tcl_Obj *dataObj = Tcl_NewByteArrayObj(
                reinterpret_cast<const unsigned char *>(data.data()),
                static_cast<Tcl_Size>(data.size()));
        Tcl_Obj *formatObj = Tcl_NewStringObj(format, -1);
        Tcl_IncrRefCount(dataObj);
        Tcl_IncrRefCount(formatObj);
        int rc = ObjRead(testInterp(), dataObj, formatObj, photo.handle,
                g.destX, g.destY, g.width, g.height, g.srcX, g.srcY);
        EXPECT_EQ(rc, TCL_OK) << resultText();
        Tcl_DecrRefCount(dataObj);
        Tcl_DecrRefCount(formatObj);
        resetResult();
        return photo.pixels();
    }
};

TEST_F(ChannelRead, EveryKindGivesThePixelsOfTheBytesAndStopsAfterThem) {
    struct Image {
        int w, h, nchan;
        const char *type;
        const char *format;
    };
    /* large enough that the samples go past the channel's buffer */
    const Image images[] = {
        {120, 100, 3, "float", "raw"},                        /* two passes */
        {90, 70, 1, "float", "raw -gamma 2.2"},
        {300, 200, 1, "short", "raw"},
        {300, 200, 1, "short", "raw -min 100 -max 60000"},    /* streamed */
        {200, 150, 3, "byte", "raw"},
        {7, 5, 3, "float", "raw"},                            /* inside the buffer */
    };
    const Region regions[] = {
        {0, 0, 100000, 100000, 0, 0},
        {2, 1, 40, 30, 3, 2},
    };
    const char *kinds[] = {"file", "stacked", "pipe", "seek", "noseek"};
    for (const Image &im : images) {
        std::string data = image(im.w, im.h, im.nchan, im.type);
        writeFile(data + "TRAILER");
        for (const Region &g : regions) {
            std::string want = objPixels(data, im.format, g);
            /* a measured range reads every row, else the region's */
            bool measured = std::strcmp(im.type, "byte") != 0
                    && std::strstr(im.format, "-min") == nullptr;
            bool whole = measured || (g.srcY == 0 && g.height >= im.h);
            for (const char *kind : kinds) {
                Photo photo;
                std::string result, rest;
                int rc = chnRead(kind, im.format, g, photo, &result, &rest);
                SCOPED_TRACE(std::string(kind) + " " + im.type + " "
                        + im.format + (whole ? " whole" : " region"));
                ASSERT_EQ(rc, TCL_OK) << result;
                EXPECT_TRUE(photo.pixels() == want) << "pixels differ";
                /* every sample read and nothing after them */
                if (whole) {
                    EXPECT_TRUE(rest == "TRAILER") << rest.size() << " bytes left";
                }
            }
        }
    }
}

TEST_F(ChannelRead, HeaderEndsAnywhereInTheChannelsFirstBuffer) {
    /* Width=000...0160: the samples start at many places in Tcl's buffer */
    const char *formats[] = {"raw", "raw -min -50 -max 400"};
    const Region regions[] = {{0, 0, 100000, 100000, 0, 0}, {0, 0, 50, 60, 33, 17}};
    std::string body = image(160, 120, 3, "float");
    std::string samples = body.substr(rawHeader(160, 120, 3, "float").size());
    for (int zeros : {0, 1, 2, 3, 45, 85}) {
        std::string data = "Magic=RAW\nWidth=" + std::string(zeros, '0')
                + "160\nHeight=" + std::string(zeros, '0') + "120\nNumChan=3\n"
                "ByteOrder=Intel\nScanOrder=TopDown\nPixelType=float\n" + samples;
        writeFile(data);
        for (const char *format : formats) {
            for (const Region &g : regions) {
                SCOPED_TRACE(std::to_string(zeros) + " zeros, " + format);
                Photo photo;
                std::string result;
                ASSERT_EQ(chnRead("file", format, g, photo, &result, nullptr),
                        TCL_OK) << result;
                EXPECT_TRUE(photo.pixels() == objPixels(body, format, g));
            }
        }
    }
}

TEST_F(ChannelRead, DataThatShrinksBetweenThePassesShowsMissingRowsAsZero) {
    const int w = 64, h = 40;
    std::string data = image(w, h, 1, "float");
    std::size_t headerBytes = rawHeader(w, h, 1, "float").size();
    writeFile(data);
    evalTcl("set ::chantest::shrinkTo " + std::to_string(headerBytes + 4 * w * 3 / 2));
    const Region whole = {0, 0, w, h, 0, 0};
    Photo full;
    std::string result;
    ASSERT_EQ(chnRead("seek", "raw", whole, full, &result, nullptr), TCL_OK);
    Photo shrunk;
    ASSERT_EQ(chnRead("shrink", "raw", whole, shrunk, &result, nullptr), TCL_OK)
            << result;
    EXPECT_EQ(shrunk.row(0), full.row(0)) << "the range of the first pass";
    std::vector<int> black(w, 0);
    for (int y = 1; y < h; y++) EXPECT_EQ(shrunk.row(y), black) << "row " << y;
}

/*
 * The read and write calls this thread has made so far (Linux's I/O
 * accounting), or -1 where the system keeps none.
 */
long long systemCalls(const char *key) {
    FILE *f = std::fopen("/proc/thread-self/io", "r");
    if (f == nullptr) return -1;
    char name[32];
    long long value = -1, found = -1;
    while (std::fscanf(f, "%31[^:]: %lld ", name, &value) == 2) {
        if (std::strcmp(name, key) == 0) found = value;
    }
    std::fclose(f);
    return found;
}

/*
 * Large reads and writes of a file channel go past its 4 KiB buffer, on
 * every version of Tcl: a 4 MiB image takes a few dozen calls, not the
 * thousand that the buffer would take.
 */
TEST_F(ChannelRead, LargeReadsAndWritesOfAFileGoPastItsBuffer) {
    const int w = 2048, h = 2048;
    writeFile(image(w, h, 1, "byte"));
    if (systemCalls("syscr") < 0) GTEST_SKIP() << "no I/O accounting";
    const long long most = 64; /* 4 MiB in bands, and a few calls for the header */
    Photo photo;
    std::string result;
    long long before = systemCalls("syscr");
    ASSERT_EQ(chnRead("file", "raw", {0, 0, w, h, 0, 0}, photo, &result, nullptr),
            TCL_OK) << result;
    long long reads = systemCalls("syscr") - before;
    EXPECT_LE(reads, most) << "read calls for " << w * h << " bytes";

    Tcl_Obj *formatObj = Tcl_NewStringObj("raw", -1);
    Tcl_IncrRefCount(formatObj);
    Tk_PhotoImageBlock block;
    Tk_PhotoGetImage(photo.handle, &block);
    std::string out = path + ".out";
    before = systemCalls("syscw");
    EXPECT_EQ(ChnWrite(testInterp(), out.c_str(), formatObj, &block), TCL_OK)
            << resultText();
    long long writes = systemCalls("syscw") - before;
    EXPECT_LE(writes, most) << "write calls for " << w * h << " bytes";
    Tcl_DecrRefCount(formatObj);
    std::remove(out.c_str());
}

/*
 * A measured read of a regular file takes the samples where the file
 * lies: past the header's first buffer, no read calls at all, and the
 * channel left after the samples.
 */
TEST_F(ChannelRead, MeasuredReadsOfAFileTakeTheSamplesWhereTheyLie) {
    if (systemCalls("syscr") < 0) GTEST_SKIP() << "no I/O accounting";
    const int w = 1024, h = 1024;
    std::string data = image(w, h, 1, "float");
    writeFile(data + "TRAILER");
    Photo photo;
    std::string result, rest;
    long long before = systemCalls("syscr");
    ASSERT_EQ(chnRead("file", "raw", {0, 0, w, h, 0, 0}, photo, &result, &rest),
            TCL_OK) << result;
    /* the channel's first buffer, and the read of what follows the samples */
    EXPECT_LE(systemCalls("syscr") - before, 8) << "read calls for 4 MiB of samples";
    EXPECT_EQ(rest, "TRAILER");
    EXPECT_TRUE(photo.pixels() == objPixels(data, "raw", {0, 0, w, h, 0, 0}));
}

/*
 * The base table with its window mapping wrapped: after the n-th window is
 * mapped, change() runs (another process's truncation of the file, say).
 */
struct MapHook {
    static inline int calls = 0;
    static inline int at = 0;
    static inline void (*change)() = nullptr;
    static int map(DataHandle *handle, Tcl_WideInt position, Tcl_WideInt count,
            QuorixWindow *window) {
        int rc = baseStubs()->mapWindow(handle, position, count, window);
        if (++calls == at && change != nullptr) change();
        return rc;
    }
};

std::string hookedPath;
void truncateTo(long part) {
    FILE *f = std::fopen(hookedPath.c_str(), "rb");
    std::fseek(f, 0, SEEK_END);
    long size = std::ftell(f);
    std::fclose(f);
    ASSERT_EQ(::truncate(hookedPath.c_str(), size / part), 0);
}
/* within the window just mapped, whose last page reads as 0 past the end */
void truncateToThird() { truncateTo(3); }
/* before the window just mapped: reading it raises SIGBUS */
void truncateToTwelfth() { truncateTo(12); }
std::string hookedFull;
void replaceByZeros() {
    std::string other = hookedPath + ".new";
    FILE *f = std::fopen(other.c_str(), "wb");
    std::string zeros(hookedFull.size(), '\0');
    std::fwrite(zeros.data(), 1, zeros.size(), f);
    std::fclose(f);
    ASSERT_EQ(std::rename(other.c_str(), hookedPath.c_str()), 0);
}

/*
 * Whether a read of a mapped page that the file lost reaches the
 * program's SIGBUS handler here, as the guard needs: so on Linux, not
 * under qemu-user's emulation of another processor (which the s390x run
 * names in QUORIX_QEMU_USER), where a truncated mapping ends the program
 * whatever it reads.  Tried in a child.
 */
bool busErrorsReachTheGuard(const std::string &scratch) {
    pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        int fd = ::open(scratch.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        long page = sysconf(_SC_PAGESIZE);
        if (fd < 0 || ftruncate(fd, 2 * page) != 0) _exit(2);
        void *p = mmap(nullptr, static_cast<std::size_t>(2 * page), PROT_READ,
                MAP_SHARED, fd, 0);
        if (p == MAP_FAILED || ftruncate(fd, 0) != 0) _exit(2);
        volatile unsigned char sum = 0;
        auto touch = [&] { sum = sum + static_cast<const unsigned char *>(p)[page]; };
        bool read = runGuarded(p, static_cast<std::size_t>(2 * page), touch);
        ::unlink(scratch.c_str());
        _exit(read ? 3 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    std::remove(scratch.c_str());
    bool reached = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    /* only an emulator is excused */
    if (std::getenv("QUORIX_QEMU_USER") == nullptr) {
        EXPECT_TRUE(reached) << "a SIGBUS of a truncated mapping passed the guard by";
        return true;
    }
    return reached;
}

/*
 * A file that changes while it is mapped, between the passes or under a
 * window being read: no crash (a truncation under a mapping raises SIGBUS),
 * the range of the first pass, rows that are gone shown as 0, never a row
 * past those the first pass delivered, and a file replaced under its name
 * read as the one that was opened.
 */
TEST_F(ChannelRead, AFileThatChangesWhileMappedShowsTheRowsItStillHolds) {
    /* 24 MiB of floats: six windows a pass; row 0 holds the range */
    const int w = 4096, h = 1536;
    std::string data = rawHeader(w, h, 1, "float");
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            float v = y == 0 && x == 0 ? 0.0f : y == 0 && x == 1 ? 1000.0f
                    : static_cast<float>(100 + (x * 7 + y * 13) % 800);
            data.append(reinterpret_cast<const char *>(&v), 4);
        }
    }
    const Region whole = {0, 0, w, h, 0, 0};
    std::string want = objPixels(data, "raw", whole);
    std::size_t rowPixels = static_cast<std::size_t>(w) * 3;
    struct Case {
        const char *name;
        std::string initial;  /* the file when it is opened */
        void (*change)();
        int at;               /* after this many windows mapped */
        bool full;            /* every row as in the data */
    };
    const Case cases[] = {
        {"truncated in the first pass", data, truncateToThird, 2, false},
        {"truncated under a window of the first pass", data, truncateToTwelfth, 2, false},
        {"truncated in the second pass", data, truncateToThird, 8, false},
        {"truncated under a window of the second pass", data, truncateToTwelfth, 8, false},
        {"truncated between the passes", data, truncateToThird, 6, false},
        /* read, not mapped: its first window is mapped to learn so */
        {"shorter than its rows", data.substr(0, data.size() / 2), nullptr, 1, false},
        {"replaced between the passes", data, replaceByZeros, 6, true},
    };
    const QuorixStubs *saved = quorixStubsPtr;
    QuorixStubs hooked = *saved;
    hooked.mapWindow = MapHook::map;
    hookedPath = path;
    hookedFull = data;
    if (!busErrorsReachTheGuard(path + ".probe")) {
        GTEST_SKIP() << "a truncated mapping does not behave here as on Linux";
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(c.initial);
        MapHook::calls = 0;
        MapHook::at = c.at;
        MapHook::change = c.change;
        Photo photo;
        std::string result;
        quorixStubsPtr = &hooked;
        int rc = chnRead("file", "raw", whole, photo, &result, nullptr);
        quorixStubsPtr = saved;
        ASSERT_EQ(rc, TCL_OK) << result;
        EXPECT_GE(MapHook::calls, c.at) << "the change came while mapped";
        std::string got = photo.pixels();
        ASSERT_EQ(got.size(), want.size());
        if (c.full) {
            EXPECT_TRUE(got == want);
            continue;
        }
        /* rows as in the data up to some row, then rows of 0 */
        std::size_t header = want.find(':') + 1;
        int y = 0;
        auto rowAt = [&](const std::string &p, int r) {
            return p.substr(header + r * rowPixels, rowPixels);
        };
        while (y < h && rowAt(got, y) == rowAt(want, y)) y++;
        EXPECT_GT(y, 0) << "the first rows are there";
        EXPECT_LT(y, h) << "rows are missing";
        for (int r = y; r < h; r++) {
            ASSERT_TRUE(rowAt(got, r) == std::string(rowPixels, '\0'))
                    << "row " << r << " of " << h << " is neither as in the data nor 0 ("
                    << y << " rows as in the data)";
        }
    }
}

/*
 * Another process truncates the file at some moment of the read: before,
 * during or after either pass.  Whenever it comes, the read succeeds and
 * shows the rows as in the data up to some row, and 0 after it.
 */
TEST_F(ChannelRead, AFileTruncatedByAnotherProcessDuringTheRead) {
    const int w = 4096, h = 1536;
    std::string data = rawHeader(w, h, 1, "float");
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            float v = y == 0 && x == 0 ? 0.0f : y == 0 && x == 1 ? 1000.0f
                    : static_cast<float>(100 + (x * 7 + y * 13) % 800);
            data.append(reinterpret_cast<const char *>(&v), 4);
        }
    }
    const Region whole = {0, 0, w, h, 0, 0};
    std::string want = objPixels(data, "raw", whole);
    const std::size_t header = want.find(':') + 1;
    const std::size_t rowPixels = static_cast<std::size_t>(w) * 3;
    if (!busErrorsReachTheGuard(path + ".probe")) {
        GTEST_SKIP() << "a truncated mapping does not behave here as on Linux";
    }
    /* moments from before the read to after it, closer where it runs */
    for (int ms : {0, 10, 20, 30, 40, 45, 50, 55, 60, 65, 70, 80, 100, 150, 200}) {
        int delay = ms * 1000;
        SCOPED_TRACE("truncated after " + std::to_string(delay) + " us");
        writeFile(data);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            usleep(static_cast<useconds_t>(delay));
            _exit(::truncate(path.c_str(), static_cast<off_t>(data.size() / 5)) == 0 ? 0 : 1);
        }
        Photo photo;
        std::string result;
        int rc = chnRead("file", "raw", whole, photo, &result, nullptr);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_EQ(rc, TCL_OK) << result;
        std::string got = photo.pixels();
        ASSERT_EQ(got.size(), want.size());
        int y = 0;
        while (y < h && got.compare(header + y * rowPixels, rowPixels, want,
                       header + y * rowPixels, rowPixels) == 0) {
            y++;
        }
        for (int r = y; r < h; r++) {
            ASSERT_TRUE(got.compare(header + r * rowPixels, rowPixels,
                    std::string(rowPixels, '\0')) == 0)
                    << "row " << r << " is neither as in the data nor 0";
        }
    }
}

/*
 * A file whose size says nothing of what it holds: /proc/PID/environ of a
 * child whose environment is one string, the RAW file (its samples hold no
 * byte 0).  Its size is 0, yet a read gives the bytes.
 */
TEST_F(ChannelRead, AFileWhoseSizeIsZeroButHoldsDataIsReadForItsBytes) {
    const int w = 160, h = 120;
    std::string data = rawHeader(w, h, 1, "float");
    for (int i = 0; i < w * h; i++) {
        const unsigned char b[4] = {static_cast<unsigned char>(1 + i % 251),
                static_cast<unsigned char>(1 + i / 251 % 251), 0x37,
                static_cast<unsigned char>(0x40 + i % 3)};
        data.append(reinterpret_cast<const char *>(b), 4);
    }
    ASSERT_EQ(data.find('\0'), std::string::npos);
    const Region whole = {0, 0, w, h, 0, 0};
    std::string want = objPixels(data, "raw", whole);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char *argv[] = {const_cast<char *>("sleep"), const_cast<char *>("60"), nullptr};
        char *envp[] = {const_cast<char *>(data.c_str()), nullptr};
        execve("/bin/sleep", argv, envp);
        _exit(127);
    }
    path = "/proc/" + std::to_string(child) + "/environ";
    /* until the child runs sleep with its new environment */
    std::string held;
    for (int tries = 0; tries < 2000 && held != data + '\0'; tries++) {
        usleep(5000);
        FILE *f = std::fopen(path.c_str(), "rb");
        if (f == nullptr) continue;
        held.clear();
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) held.append(buf, n);
        std::fclose(f);
    }
    struct stat sb;
    bool ready = held == data + '\0' && ::stat(path.c_str(), &sb) == 0;
    Photo photo;
    std::string result;
    int rc = ready ? chnRead("file", "raw", whole, photo, &result, nullptr) : TCL_ERROR;
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    path.clear();
    ASSERT_TRUE(ready) << "the child's environment did not show";
    ASSERT_EQ(sb.st_size, 0) << "the file tells its size: no case for this test";
    ASSERT_EQ(rc, TCL_OK) << result;
    EXPECT_TRUE(photo.pixels() == want) << "the rows read as other than the bytes";
}

TEST_F(ChannelRead, ChannelThatCannotGoBackIsAnError) {
    writeFile(image(16, 8, 1, "short"));
    Photo photo;
    std::string result, code;
    EXPECT_EQ(chnRead("badseek", "raw", {0, 0, 16, 8, 0, 0}, photo, &result,
            nullptr, &code), TCL_ERROR);
    EXPECT_EQ(result.rfind("error reading \"" + path + "\": cannot seek in the data: ", 0),
            0u) << result;
    EXPECT_EQ(code, "QUORIX RAW READ IO");
}

} // namespace
