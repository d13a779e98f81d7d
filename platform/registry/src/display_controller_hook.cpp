// The display controller's command exchange ("CorvaneARMMIPIDSIController"): setting "mipi-command"
// 0x24 (read) with "mipi-receive-data" answers the reply its entry scripts for the request's first
// byte (its property "mipi-replies", {"B1": data, ...}), or leaves "mipi-receive-data" out when none
// is scripted; "mipi-errors" ({"B2": code, ...}) makes a command whose first byte is listed fail.
#include <registry/sources.h>

#include <cstdio>

namespace registry {

namespace {

constexpr const char *kControllerClass = "CorvaneARMMIPIDSIController";
constexpr uint8_t kReadCommand = 0x24;

std::string firstByteKey(const platform::Value *data) {
    if (!data || !data->asData() || data->asData()->empty())
        return {};
    char key[3];
    std::snprintf(key, sizeof key, "%02X", (*data->asData())[0]);
    return key;
}

std::optional<KernReturn> exchange(const EntryInfo &info, const platform::Value::Dictionary &set,
                                   platform::Value::Dictionary &stored) {
    if (!info.conformsTo(kControllerClass))
        return std::nullopt;
    auto command = set.find("mipi-command");
    if (command == set.end())
        return std::nullopt;
    bool read = command->second.asInt64() == kReadCommand;
    auto sent = set.find(read ? "mipi-receive-data" : "mipi-send-data");
    std::string key = firstByteKey(sent == set.end() ? nullptr : &sent->second);
    if (auto errors = stored.find("mipi-errors"); errors != stored.end() && !key.empty()) {
        if (const platform::Value *code = errors->second.find(key))
            return static_cast<KernReturn>(code->asInt64().value_or(kError));
    }
    if (!read)
        return std::nullopt;
    const platform::Value *reply = nullptr;
    if (auto replies = stored.find("mipi-replies"); replies != stored.end() && !key.empty())
        reply = replies->second.find(key);
    if (reply && reply->asData())
        stored["mipi-receive-data"] = *reply;
    else
        stored.erase("mipi-receive-data");
    return std::nullopt;
}

const bool kRegistered = (addWriteHook(&exchange), true);

} // namespace

} // namespace registry
