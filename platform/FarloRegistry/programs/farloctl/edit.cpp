// The registry commands of farloctl.
#include "commands.h"

#include <FarloRegistry/properties.h>
#include <FarloRegistry/registry_file.h>

#include <foundation/json.h>

#include <cstdio>

namespace farloctl {

using namespace platform;
using FarloRegistry::DeviceRecord;

namespace {

// Turns a result into the exit status: 0 with no output on success, else 1 and a line such as
// "farloctl: set: ..." on standard error. The 2 for wrong usage comes from main.
int report(const Status &status, const char *what) {
    if (status.ok())
        return 0;
    std::fprintf(stderr, "farloctl: %s: %s\n", what, status.error().localizedDescription().c_str());
    return 1;
}

Error failure(const std::string &text) { return Error::make(kGeneralErrorDomain, 1, text); }

// A value given on the command line: JSON when it reads as JSON, else the text itself.
Value parseValue(const std::string &text) {
    // Fragments are allowed so that a bare scalar counts as JSON: 42 becomes a number and true a
    // boolean, while a plain word that is not JSON stays text. To store the digits 42 as text, the
    // argument itself must carry the JSON quotes.
    auto json = json::read(text, {.allowFragments = true});
    return json.ok() ? *json : Value(text);
}

Status checkProperty(const std::string &property) {
    // The paired property is a known name but is refused here, since a device answers it from its
    // paired flag and not from the stored properties.
    if (!FarloRegistry::isKnownProperty(property) || property == FarloRegistry::FRDevicePropertyIsPaired)
        return failure("not a stored device property: " + property);
    return {};
}

// An empty identifier selects the active record, which is how unpair works without an argument.
// The pointer goes into the vector, so it holds only until records are added or removed; the
// callers use it inside their own change callback.
DeviceRecord *find(std::vector<DeviceRecord> &records, const std::string &identifier) {
    for (auto &record : records)
        if (identifier.empty() ? record.active : record.identifier == identifier)
            return &record;
    return nullptr;
}

} // namespace

int add(const std::string &identifier, const std::vector<std::string> &assignments) {
    DeviceRecord record;
    record.identifier = identifier;
    for (const auto &assignment : assignments) {
        // Splits at the first equals sign, so the value may contain more of them: "name=a=b" gives
        // the property "name" and the value "a=b". When a property is repeated, the last
        // assignment wins.
        auto eq = assignment.find('=');
        if (eq == std::string::npos)
            return report(failure("expected PROPERTY=VALUE: " + assignment), "add");
        std::string property = assignment.substr(0, eq);
        if (auto known = checkProperty(property); !known.ok())
            return report(known, "add");
        record.properties[property] = parseValue(assignment.substr(eq + 1));
    }
    return report(FarloRegistry::updateRegistry([&](std::vector<DeviceRecord> &records) -> Status {
                      // The duplicate check runs inside the callback, under the registry lock, so
                      // two simultaneous adds of one identifier cannot both pass. An error
                      // returned here keeps the records from being written back.
                      if (find(records, identifier))
                          return failure("the registry already has " + identifier);
                      records.push_back(record);
                      return {};
                  }),
                  "add");
}

int unpair(const std::string &identifier) {
    return report(FarloRegistry::updateRegistry([&](std::vector<DeviceRecord> &records) -> Status {
                      DeviceRecord *record = find(records, identifier);
                      if (!record)
                          return failure(identifier.empty() ? "nothing is paired"
                                                            : "no device " + identifier);
                      // Both flags are cleared together because the active record must be a paired
                      // one. The record keeps its place, pairing identifier and properties.
                      record->paired = false;
                      record->active = false;
                      return {};
                  }),
                  "unpair");
}

int set(const std::string &identifier, const std::string &property, const std::string &value) {
    if (auto known = checkProperty(property); !known.ok())
        return report(known, "set");
    return report(FarloRegistry::updateRegistry([&](std::vector<DeviceRecord> &records) -> Status {
                      DeviceRecord *record = find(records, identifier);
                      if (!record)
                          return failure("no device " + identifier);
                      record->properties[property] = parseValue(value);
                      return {};
                  }),
                  "set");
}

int remove(const std::string &identifier, const std::string &property) {
    if (auto known = checkProperty(property); !known.ok())
        return report(known, "remove");
    return report(FarloRegistry::updateRegistry([&](std::vector<DeviceRecord> &records) -> Status {
                      DeviceRecord *record = find(records, identifier);
                      if (!record)
                          return failure("no device " + identifier);
                      // Erasing a property the record does not have changes nothing and still
                      // counts as success.
                      record->properties.erase(property);
                      return {};
                  }),
                  "remove");
}

int list() {
    auto records = FarloRegistry::readRegistry();
    if (!records.ok())
        return report(records.error(), "list");
    // The text is built completely before printing, so a failed conversion leaves standard output
    // empty.
    auto text = json::write(FarloRegistry::recordsToValue(*records), {.pretty = true});
    if (!text.ok())
        return report(text.error(), "list");
    std::printf("%s\n", text->c_str());
    return 0;
}

} // namespace farloctl
