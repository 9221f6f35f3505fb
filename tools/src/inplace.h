/*
 * inplace.h --
 *
 *	New contents put into an existing file in place, so that every name
 *	of the file (hard links) shows them, without a moment where a full
 *	disk leaves the file half old and half new.
 */

#ifndef QUORIXTOOLS_INPLACE_H
#define QUORIXTOOLS_INPLACE_H

#include <string>

/* What an in-place rewrite did. */
struct InPlaceResult {
    /* 0, or the system's error; the file is then as it was. */
    int err = 0;
    /* Set (err 0) when no safe way exists on the file's file system: its
       name ("nfs", ...), and the file is untouched. */
    std::string unsafeFileSystem;
    bool refused() const { return !unsafeFileSystem.empty(); }
};

/*
 * Puts all the contents of file from into file to (from is a complete
 * file in to's folder, and may be changed: it is temporary).  Where the file system shares blocks between files (btrfs,
 * XFS with reflinks, ZFS), to is given from's blocks, with to's old ones
 * kept aside to give back on a failure; where an overwrite writes the
 * blocks a file has (ext4, tmpfs, XFS without reflinks), the room is
 * reserved first and the bytes copied.  Signals must be held by the
 * caller.
 */
InPlaceResult rewriteInPlace(const std::string &from, const std::string &to);

#endif
