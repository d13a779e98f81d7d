// The application registry's records file. Input: the file's bytes (an XML or binary property
// list). Every record read back from its own dictionary is the same record, and the schemes it
// claims are claimed whatever their case.
#include <appregistry/record.h>

#include <foundation/plist.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace appregistry;

namespace {

platform::Data bytes(const platform::Value &value) {
    auto written = platform::plist::write(value, platform::plist::Format::Binary);
    return written.ok() ? *written : platform::Data{};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    auto file = platform::plist::readValue(platform::Data(data, data + size));
    if (!file.ok())
        return 0;
    for (const ApplicationRecord &record : parseRecords(*file)) {
        if (record.identifier.empty())
            std::abort();
        const platform::Value written = record.toValue();
        auto again = parseRecord(record.identifier, written);
        if (!again || bytes(again->toValue()) != bytes(written))
            std::abort(); // a record must survive its own dictionary
        for (const std::string &scheme : record.urlSchemes) {
            std::string upper = scheme;
            for (char &c : upper)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (!record.claimsScheme(scheme) || !record.claimsScheme(upper))
                std::abort();
        }
    }
    return 0;
}
