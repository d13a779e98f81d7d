// Fuzz target for the paired-sync daemon's records: any bytes read as each record file give a record
// or none, and a record read back from its own archive is the same; as a description plist they
// give a description or none, and an accepted one survives its coded form.
#include <concordeld/metrics.h>
#include <concordeld/records.h>
#include <concordeld/resume_context.h>
#include <concordeld/sync_state.h>

#include <foundation/keyed_archive.h>
#include <foundation/plist.h>

#include <cstdint>
#include <cstdlib>

namespace {

template <typename Record> void roundTrip(const platform::Data &bytes, const std::set<std::string> &allowed) {
    auto coded = concordeld::decodeRecord(bytes, Record::kClassName, allowed);
    if (!coded)
        return;
    auto record = Record::decode(*coded);
    if (!record)
        return;
    auto archived = platform::archive::archive(record->encoded());
    if (!archived)
        std::abort();
    auto again = concordeld::decodeRecord(*archived, Record::kClassName, allowed);
    if (!again || !Record::decode(*again))
        std::abort();
    auto rearchived = platform::archive::archive(Record::decode(*again)->encoded());
    if (!rearchived || *rearchived != *archived)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const platform::Data bytes(data, data + size);
    roundTrip<CNDResumeContext>(bytes, CNDResumeContext::allowedClasses());
    roundTrip<CNDDeviceSyncState>(bytes, {"uuid"});
    roundTrip<CNDSchedulerTallyholdSessionState>(bytes, {"dictionary"});
    if (auto plist = platform::plist::readValue(bytes); plist.ok())
        if (auto info = CNYActivityInfo::activityWithPlist(*plist))
            if (CNYActivityInfo::decode(info->encoded()) != info)
                std::abort();
    return 0;
}
