// The state file, read and rewritten at each call (one daemon recertifies, so no lock is needed).
#include <deviceidentity/device_identity.h>

#include <foundation/files.h>
#include <foundation/path.h>
#include <foundation/plist.h>

namespace deviceidentity {

using namespace platform;

namespace {

// Keeps the scripted answers of the identity services in one property list that is read afresh at
// each call and rewritten by each change. A missing, unreadable or non-dictionary file reads as an
// empty dictionary, so the getters fall back to 0 and recertification to success. Changes start
// from the whole state and replace one or two entries, which keeps the others.
Value readState() {
    auto bytes = files::readFile(kStatePath);
    if (!bytes.ok())
        return Value::dictionary();
    auto value = plist::readValue(*bytes);
    return value.ok() && value->isDictionary() ? std::move(value).value() : Value::dictionary();
}

Status writeState(const Value &state) {
    PLATFORM_TRY_ASSIGN(Data bytes, plist::write(state, plist::Format::XML));
    PLATFORM_TRY(files::createFolder(deletingLastPathComponent(kStatePath)));
    return files::writeAtomically(kStatePath, bytes);
}

} // namespace

int buildKind() { return static_cast<int>(readState()["BuildKind"].asInt64().value_or(0)); }

int recertifyDevice() {
    Value state = readState();
    int result = kRecertifySucceeded;
    const Value &scripted = state["RecertifyResults"];
    const int64_t count = state["RecertifyCount"].asInt64().value_or(0) + 1;
    if (const auto *results = scripted.asArray(); results && !results->empty()) {
        // An entry that is not an integer counts as 0, which is not success.
        result = static_cast<int>(results->front().asInt64().value_or(0));
        // With {0, 5} scripted this call answers 0 and leaves {5}. The rest is copied out before
        // the entry it comes from is replaced.
        Value::Array rest(results->begin() + 1, results->end());
        (*state.asDictionary())["RecertifyResults"] = Value(std::move(rest));
    }
    (*state.asDictionary())["RecertifyCount"] = count;
    (void)writeState(state);
    return result;
}

namespace control {

Status setBuildKind(int kind) {
    Value state = readState();
    (*state.asDictionary())["BuildKind"] = kind;
    return writeState(state);
}

// Replaces whatever results were left over, and leaves the count as it is.
Status scriptRecertification(std::vector<int> results) {
    Value state = readState();
    Value::Array list;
    for (int r : results)
        list.emplace_back(r);
    (*state.asDictionary())["RecertifyResults"] = Value(std::move(list));
    return writeState(state);
}

int64_t recertifyCount() { return readState()["RecertifyCount"].asInt64().value_or(0); }

} // namespace control

} // namespace deviceidentity
