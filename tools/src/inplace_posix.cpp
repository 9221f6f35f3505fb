/*
 * inplace_posix.cpp --
 *
 *	In-place rewrites on POSIX (Linux) file systems.  Overwriting a file's
 *	bytes needs no new room only where the file system writes them into
 *	the blocks the file has.  A copy-on-write file system (btrfs, XFS with
 *	reflinks, ZFS) writes every block anew and frees the old one only
 *	afterwards, so a reservation over blocks the file has reserves
 *	nothing there.  There the complete new file gives the target its
 *	blocks by a clone instead (FICLONE): no byte is copied, and no room
 *	beyond what the new file already holds is needed.
 */

#include "inplace.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/vfs.h>
#endif

#include "descriptor.h"

namespace {

/* The copy moves this much at a time. */
constexpr std::size_t kCopyChunk = std::size_t{1} << 20;

/* Whether err says that a clone (or an unnamed file) is not a thing this
   file system does for these files, rather than that it failed. */
bool unsupported(int err) {
    return err == EOPNOTSUPP || err == ENOTTY || err == ENOSYS || err == EINVAL
            || err == EXDEV || err == EISDIR;
}

/* A file system by its magic number: its name, and whether an overwrite
   writes into the blocks a file has, so that a reservation holds. */
struct FileSystem {
    std::uint32_t magic;
    const char *name;
    bool overwritesInPlace;
};

constexpr std::uint32_t kXfsMagic = 0x58465342u;

const FileSystem kFileSystems[] = {
    {0xEF53u, "ext4", true}, /* ext2 and ext3 too */
    {0x01021994u, "tmpfs", true},
    {0x858458F6u, "ramfs", true},
    {kXfsMagic, "xfs", true}, /* only without reflinks: see below */
    {0x4D44u, "vfat", true},
    {0x2011BAB0u, "exfat", true},
    {0x9123683Eu, "btrfs", false},
    {0x2FC12FC1u, "zfs", false},
    {0xCA451A4Eu, "bcachefs", false},
    {0xF2F52010u, "f2fs", false},
    {0x3434u, "nilfs2", false},
    {0x6969u, "nfs", false},
    {0xFF534D42u, "cifs", false},
    {0xFE534D42u, "smb2", false},
    {0x65735546u, "fuse", false},
    {0x794C7630u, "overlay", false},
};

/* The file system of fd: its entry, or an entry named by its number that
   is not trusted. */
FileSystem fileSystemOf(int fd) {
#ifdef __linux__
    struct statfs st {};
    if (::fstatfs(fd, &st) != 0) return {0, "unknown", false};
    const auto magic = static_cast<std::uint32_t>(st.f_type);
    for (const FileSystem &fs : kFileSystems) {
        if (fs.magic == magic) return fs;
    }
    static thread_local char number[16];
    std::snprintf(number, sizeof number, "0x%x", static_cast<unsigned>(magic));
    return {magic, number, false};
#else
    (void)fd;
    return {0, "unknown", false};
#endif
}

/* Whether a reservation of fd's blocks holds until they are overwritten,
   given why a clone could not be made (XFS clones where it shares blocks:
   a file system without the feature says EOPNOTSUPP, and then overwrites
   in place). */
bool reservationHolds(const FileSystem &fs, int cloneErr) {
    if (!fs.overwritesInPlace) return false;
    return fs.magic != kXfsMagic || cloneErr == EOPNOTSUPP;
}

/* Gives dst the blocks of all of src and cuts dst to finalSize.  A src
   shorter than dst is first lengthened with a hole: a clone that ends
   inside dst must end on a block boundary.  0 or the error. */
int cloneWhole(int src, off_t srcSize, int dst, off_t dstSize, off_t finalSize) {
#ifdef FICLONE
    if (srcSize < dstSize && ::ftruncate(src, dstSize) != 0) return errno;
    if (::ioctl(dst, FICLONE, src) != 0) return errno;
    const off_t cloned = srcSize < dstSize ? dstSize : srcSize;
    if (cloned != finalSize && ::ftruncate(dst, finalSize) != 0) return errno;
    return 0;
#else
    (void)src, (void)srcSize, (void)dst, (void)dstSize, (void)finalSize;
    return EOPNOTSUPP;
#endif
}

/* The folder of a path, as open(2) takes it. */
std::string folderOf(const std::string &path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

/* Reserves the blocks of bytes offset .. offset + length - 1 of fd
   without changing its size where the file system can; elsewhere the size
   grows to cover them.  0 or the error. */
int allocate(int fd, off_t offset, off_t length) {
#ifdef FALLOC_FL_KEEP_SIZE
    if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, offset, length) == 0) return 0;
    if (errno != EOPNOTSUPP && errno != ENOSYS) return errno;
#endif
    return ::posix_fallocate(fd, offset, length);
}

/* Reserves what the first size bytes of fd lack: its holes and what lies
   past its end.  The blocks it has are overwritten in place (the file
   systems this runs on), and some (XFS) would want room for a whole range
   even where every block of it is there.  Where holes cannot be told, the
   whole range.  0 or the error. */
int reserve(int fd, off_t size) {
    off_t pos = 0;
    while (pos < size) {
        off_t hole = ::lseek(fd, pos, SEEK_HOLE);
        if (hole < 0 && errno == ENXIO) hole = pos; /* at or past the end */
        if (hole < 0) return pos == 0 ? allocate(fd, 0, size) : errno;
        if (hole >= size) return 0;
        off_t data = ::lseek(fd, hole, SEEK_DATA);
        const off_t end = data < 0 || data > size ? size : data;
        int err = allocate(fd, hole, end - hole);
        if (err != 0) return err;
        pos = end;
    }
    return 0;
}

/* Writes all of buffer at the offset; 0 or the error. */
int writeAt(int fd, const char *buffer, std::size_t n, off_t offset) {
    while (n > 0) {
        ssize_t done = ::pwrite(fd, buffer, n, offset);
        if (done < 0 && errno == EINTR) continue;
        if (done < 0) return errno;
        if (done == 0) return EIO;
        buffer += done;
        n -= static_cast<std::size_t>(done);
        offset += done;
    }
    return 0;
}

/* Copies all of from into to from the start, then cuts to where the copy
   ended; 0 or the error. */
int copyInto(int from, int to, off_t size) {
    std::vector<char> buffer(kCopyChunk);
    off_t offset = 0;
    while (offset < size) {
        ssize_t got = ::pread(from, buffer.data(), buffer.size(), offset);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) return EIO; /* the source shrank under us */
        int err = writeAt(to, buffer.data(), static_cast<std::size_t>(got), offset);
        if (err != 0) return err;
        offset += got;
    }
    return ::ftruncate(to, size) == 0 ? 0 : errno;
}

/* The reserved copy: the room first, so that a full disk fails before a
   byte of to changes; the bytes then.  0 or the error. */
int reserveAndCopy(int from, off_t newSize, int to, off_t oldSize) {
    int err = reserve(to, newSize);
    if (err != 0) {
        /* Nothing was written: give back what the reservation added. */
        (void)::ftruncate(to, oldSize);
        return err;
    }
    return copyInto(from, to, newSize);
}

/* The cloned rewrite: to's old blocks kept aside in backup (a clone too,
   needing no room for data), then from's blocks given to to.  Should that
   fail part way, to gets its old blocks back.  0 or the error. */
int cloneInto(int from, off_t newSize, int to, off_t oldSize, int backup) {
    int err = cloneWhole(from, newSize, to, oldSize, newSize);
    if (err == 0) return 0;
    struct stat now {};
    const off_t toSize = ::fstat(to, &now) == 0 ? now.st_size : oldSize;
    (void)cloneWhole(backup, oldSize, to, toSize, oldSize);
    return err;
}

/* Opens the file to rewrite: for reading too where it may be read, since
   its old blocks are cloned from it; -1 with errno. */
int openTarget(const std::string &to, bool *readable) {
    int fd = ::open(to.c_str(), O_RDWR | O_CLOEXEC);
    *readable = fd >= 0 || errno != EACCES;
    return *readable ? fd : ::open(to.c_str(), O_WRONLY | O_CLOEXEC);
}

} // namespace

InPlaceResult rewriteInPlace(const std::string &from, const std::string &to) {
    InPlaceResult result;
    /* Read and write: a shorter new file is lengthened for the clone. */
    Fd source(::open(from.c_str(), O_RDWR | O_CLOEXEC));
    if (source.get() < 0) return {errno, {}};
    bool readable = true;
    Fd target(openTarget(to, &readable));
    if (target.get() < 0) return {errno, {}};
    struct stat fromStat {}, toStat {};
    if (::fstat(source.get(), &fromStat) != 0 || ::fstat(target.get(), &toStat) != 0) {
        return {errno, {}};
    }
    if (!S_ISREG(toStat.st_mode)) return {EINVAL, {}};
    const off_t newSize = fromStat.st_size, oldSize = toStat.st_size;

    /* The old blocks kept aside in a file without a name, which goes
       with its descriptor: where that clone works, so does the other. */
    int cloneErr = EOPNOTSUPP;
#ifdef O_TMPFILE
    Fd backup(readable ? ::open(folderOf(to).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600) : -1);
    if (readable) {
        cloneErr = backup.get() < 0 ? errno
                                    : cloneWhole(target.get(), oldSize, backup.get(), 0, oldSize);
    }
    if (cloneErr == 0) {
        result.err = cloneInto(source.get(), newSize, target.get(), oldSize, backup.get());
    }
#endif
    if (cloneErr != 0 && !unsupported(cloneErr)) {
        result.err = cloneErr;
    } else if (cloneErr != 0) {
        const FileSystem fs = fileSystemOf(target.get());
        if (!reservationHolds(fs, cloneErr)) {
            result.unsafeFileSystem = fs.name;
            return result;
        }
        result.err = reserveAndCopy(source.get(), newSize, target.get(), oldSize);
    }
    if (result.err == 0 && !target.close()) result.err = errno;
    return result;
}
