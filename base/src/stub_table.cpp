/*
 * stub_table.cpp --
 *
 *	The stub table of the base library: the package hands out its
 *	address, and the tools' library, which holds these handles itself,
 *	reaches them through the same table.
 */

#include "base_internal.h"

namespace quorix::base {
namespace {

QuorixStubs makeStubs() {
    QuorixStubs s{};
    s.magic = QUORIXBASE_STUBS_MAGIC;
    s.hooks = nullptr;
    s.openOutputChannel = openOutputChannel;
    s.initObjReader = initObjReader;
    s.initStringWriter = initStringWriter;
    s.initHeaderlessReader = initHeaderlessReader;
    s.readBytes = readBytes;
    s.putByte = putByte;
    s.writeBytes = writeBytes;
    s.putPhotoBlock = putPhotoBlock;
    s.tellHandle = tellHandle;
    s.seekHandle = seekHandle;
    s.takeBytes = takeBytes;
    s.mapWindow = mapWindow;
    s.unmapWindow = unmapWindow;
    s.windowHeld = windowHeld;
    s.adaptChanMatchArgs = adaptChanMatchArgs;
    s.adaptObjMatchArgs = adaptObjMatchArgs;
    s.adaptStringWriteArgs = adaptStringWriteArgs;
    s.splitFormatList = splitFormatList;
    return s;
}

const QuorixStubs table = makeStubs();

} // namespace

const QuorixStubs &stubTable() {
    return table;
}

} // namespace quorix::base
