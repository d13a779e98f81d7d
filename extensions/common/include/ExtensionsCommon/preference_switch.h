// A logging switch kept in a preference file: the domain is the file's absolute path without its
// extension. Reading synchronises the domain from the file first; writing synchronises it to the
// file after.
#pragma once

#include <foundation/value.h>

#include <optional>
#include <string>
#include <string_view>

class SDQPreferenceSwitch {
public:
    explicit SDQPreferenceSwitch(std::string domain) : domain_(std::move(domain)) {}
    const std::string &domain() const { return domain_; }

    // On only when the key exists and reads as a boolean that is true.
    bool isOn(std::string_view key) const;
    // The value itself, after a synchronise (none when missing).
    std::optional<platform::Value> value(std::string_view key) const;
    void set(std::string_view key, platform::Value value) const;

private:
    std::string domain_;
};
