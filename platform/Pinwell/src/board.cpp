// The board file: bulletins up now and the history of adds and withdrawals.
#include "board.h"

#include <Pinwell/bulletin.h>

#include <foundation/device_root.h>
#include <foundation/files.h>
#include <foundation/folder_lock.h>
#include <foundation/plist.h>

namespace Pinwell {

using platform::Value;

namespace {

constexpr const char *kFolder = "/var/db/pinwell";

// A file that is missing, cannot be parsed or does not hold a dictionary reads as an empty board.
// The function takes no lock itself: changeBoard calls it with the folder lock held, the two
// readers below without.
Value readBoard() {
    auto bytes = platform::files::readFile(kPNWLockScreenFile);
    if (!bytes.ok())
        return Value::dictionary();
    auto value = platform::plist::readValue(*bytes);
    if (!value.ok() || !value->isDictionary())
        return Value::dictionary();
    return *value;
}

} // namespace

void changeBoard(const std::function<void(Value::Array &bulletins, Value::Array &history)> &change) {
    (void)platform::files::createFolder(kFolder);
    auto folder = platform::device::hostPath(kFolder);
    // Without a host path there is nothing to lock, so the change is never called.
    if (!folder.ok())
        return;
    // Held from before the read until the function returns. Otherwise two writers could start from
    // the same board, and the later write would drop the earlier one's entry.
    platform::files::FolderLock lock(*folder);
    Value board = readBoard();
    // A missing list, or a value that is not an array, starts out empty.
    Value::Array bulletins = board["bulletins"].asArray() ? *board["bulletins"].asArray() : Value::Array{};
    Value::Array history = board["history"].asArray() ? *board["history"].asArray() : Value::Array{};
    change(bulletins, history);
    // The board is built anew from these two lists, so any other key in the file is not carried
    // over.
    board = Value::dictionary(
        {{"bulletins", Value(std::move(bulletins))}, {"history", Value(std::move(history))}});
    if (auto bytes = platform::plist::write(board, platform::plist::Format::XML); bytes.ok())
        (void)platform::files::writeAtomically(kPNWLockScreenFile, *bytes);
}

std::vector<PNWBulletinRequest> PNWBulletinsForDestination(uint64_t destination) {
    std::vector<PNWBulletinRequest> out;
    Value board = readBoard();
    if (const Value::Array *list = board["bulletins"].asArray())
        for (const Value &entry : *list)
            if ((entry["destinations"].asUInt64().value_or(0) & destination) != 0)
                if (auto bulletin = PNWBulletinRequest::fromPropertyList(entry["bulletin"]))
                    out.push_back(*bulletin);
    return out;
}

std::vector<PNWHistoryEntry> PNWBoardHistory() {
    std::vector<PNWHistoryEntry> out;
    Value board = readBoard();
    if (const Value::Array *list = board["history"].asArray())
        for (const Value &entry : *list)
            out.push_back(
                {entry["action"].textOr(), entry["recordID"].textOr(), entry["sectionID"].textOr()});
    return out;
}

} // namespace Pinwell
