/*
 * Writes the agent's log lines and prepares values so that they can be logged. logAt puts the
 * category in front of the text, while redactedDescription describes a copy of the value in which
 * bytes and listed secrets are replaced.
 */
#include <ZQKTransferAgent/logging.h>

namespace zqkagent {

namespace {

// Keys are compared whole and case-sensitively, so a new secret text field needs its own entry
// here.
constexpr std::string_view kSecretKeys[] = {"mA", "decryptionKey", "encryptionKey"};

// Builds the copy recursively and leaves the original unchanged. For example, {"mA": "abc",
// "signature": 64 bytes} becomes {"mA": "<redacted>", "signature": "<64 bytes>"}.
platform::Value redacted(const platform::Value &value) {
    if (const auto *data = value.asData())
        return platform::Value("<" + std::to_string(data->size()) + " bytes>");
    if (const auto *array = value.asArray()) {
        platform::Value::Array out;
        for (const auto &item : *array)
            out.push_back(redacted(item));
        return platform::Value(std::move(out));
    }
    if (const auto *dictionary = value.asDictionary()) {
        platform::Value out = platform::Value::dictionary();
        for (const auto &[key, item] : *dictionary) {
            bool secret = false;
            for (auto k : kSecretKeys)
                secret = secret || key == k;
            out.set(key, secret ? platform::Value("<redacted>") : redacted(item));
        }
        return out;
    }
    return value;
}

} // namespace

void logAt(platform::log::Level level, std::string_view category, std::string_view text) {
    platform::log::toSystemLog(level, "ZQKTransferAgent",
                               "[" + std::string(category) + "] " + std::string(text));
}

std::string redactedDescription(const platform::Value &value) { return redacted(value).description(); }

} // namespace zqkagent
