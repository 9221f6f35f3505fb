/*
 * header.h --
 *
 *	The RAW header reader, shared by the match callbacks and the reader.
 */

#ifndef QUORIXRAW_HEADER_H
#define QUORIXRAW_HEADER_H

#include <cstddef>

#include <tcl.h>

#include "options.h"
#include "quorixbase.h"
#include "records.h"

/* Size of the header line buffer: at most 99 bytes of a line and a 0 byte. */
constexpr int kHeaderLineSize = 100;

/*
 * Reads one header line, byte by byte, into line (kHeaderLineSize bytes)
 * without its line feed.  False, with a message appended, when the data
 * ends or the line is too long.
 */
bool readHeaderLine(Tcl_Interp *interp, DataHandle *handle, char *line);

/*
 * Reads up to n bytes through the handle, in requests the handle can count;
 * returns the count delivered, short only where the data ends.
 */
std::size_t readFully(DataHandle *handle, void *buffer, std::size_t n);

/* Writes n bytes through the handle likewise; false when fewer went out. */
bool writeFully(DataHandle *handle, const void *buffer, std::size_t n);

/*
 * Parses the options and reads and checks the seven header lines (or takes
 * the description from the options for headerless data).  Returns 1 when the
 * data is taken for RAW data, and then writes the size (and the header when
 * header is not null); 0, with messages appended, when it is not.  After an
 * option failure it returns 1 and writes 0 as width and height.
 */
int CommonMatch(Tcl_Interp *interp, DataHandle *handle, Tcl_Obj *format,
        int *widthPtr, int *heightPtr, RawHeader *header);

/* The same for options already parsed: 1 or 0 as the header says. */
int MatchWithOptions(Tcl_Interp *interp, DataHandle *handle,
        const FormatOptions &opts, int *widthPtr, int *heightPtr,
        RawHeader *header);

#endif
