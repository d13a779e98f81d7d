// The file-fault seams, set on foundation's fault registry.
#include <foundation/testing.h>

#include "file_faults.h"

#include <foundation/plist.h>

#include <fstream>

namespace platform::files::testkit {

namespace {

// Maps each value by name, so the two enums may order or number their values differently.
// RemoveDirectory breaks out to the final return, which gives the function a result on every path
// without a default label.
detail::FileOperation internal(FileOperation operation) {
    switch (operation) {
    case FileOperation::Open:
        return detail::FileOperation::Open;
    case FileOperation::ReadDirectory:
        return detail::FileOperation::ReadDirectory;
    case FileOperation::Stat:
        return detail::FileOperation::Stat;
    case FileOperation::Unlink:
        return detail::FileOperation::Unlink;
    case FileOperation::RemoveDirectory:
        break;
    }
    return detail::FileOperation::RemoveDirectory;
}

} // namespace

void clearFaults() { detail::clearFaults(); }

// The count becomes the fault's remaining uses: a count of 2 is stored as remaining 2, and the
// default of -1 stands for no limit. No action is set.
void failOperation(FileOperation operation, std::string devicePath, int err, int count) {
    detail::FileFault fault;
    fault.operation = internal(operation);
    fault.path = std::move(devicePath);
    fault.error = err;
    fault.remaining = count;
    detail::addFault(std::move(fault));
}

// Sets an action and no error, which is what lets the operation go on once the action has run.
void beforeOperation(FileOperation operation, std::string devicePath, std::function<void()> action,
                     int count) {
    detail::FileFault fault;
    fault.operation = internal(operation);
    fault.path = std::move(devicePath);
    fault.action = std::move(action);
    fault.remaining = count;
    detail::addFault(std::move(fault));
}

Status writeFaultsFile(const std::string &hostPath, const std::vector<FaultSpec> &faults) {
    Value list = Value::array();
    for (const auto &f : faults) {
        Value entry = Value::dictionary({{"operation", detail::operationName(internal(f.operation))},
                                         {"path", f.path},
                                         {"errno", f.error},
                                         {"count", f.count}});
        // The key is left out when no delay was given, so a missing delay stays distinct from a
        // delay of 0.
        if (f.delaySeconds)
            entry.set("delay", *f.delaySeconds);
        list.append(std::move(entry));
    }
    // Serialised before the file is opened, so a list that can't be written leaves an existing
    // file untouched.
    PLATFORM_TRY_ASSIGN(Data bytes, plist::write(list, plist::Format::XML));
    std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open shows up here too, since writing to a failed stream does nothing. The caller
    // gets EIO with the host path whatever the cause was.
    if (!out)
        return Error::posix(EIO, hostPath);
    return {};
}

} // namespace platform::files::testkit
