// Removing a folder's contents (the folder stays), through foundation's removal that asks before
// each item: without a context everything goes; with one, items go while the bytes deleted so far
// are short of the bytes needed, each adding the size its path has in the files list once it is
// gone (0 when it is not listed: folders, files with several links).
//
// Invariants: no link is followed (a link goes as a link), no other mount is entered, the
// service's log folder stays; an item that cannot go is logged and counts nothing.
#pragma once

#include <SweeporaSystemFiles/folder_measure.h>

#include <cstdint>
#include <string>

namespace SweeporaSystemFiles {

struct RemovalContext {
    const FilesList *files = nullptr;
    uint64_t needed = 0;
    uint64_t deleted = 0;
};

// Answers the bytes freed: with a context its deleted count; without one, the allocated bytes of
// every file whose last link went.
uint64_t removeFolderContents(const std::string &path, RemovalContext *context);

} // namespace SweeporaSystemFiles
