// What every devicectl command is handed, and the helpers they share.
#pragma once

#include <gantreyd/requests.h>

#include <foundation/result.h>
#include <foundation/value.h>

#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace gantreyd::devicectl {

struct Invocation {
    std::vector<std::string> words; // after the command's own name
    std::ostream &out;
    std::ostream &err;

    // The word at `index`, or none.
    std::optional<std::string> word(size_t index) const {
        return index < words.size() ? std::optional<std::string>(words[index]) : std::nullopt;
    }
    // The values given for "--name VALUE" (in order) and whether "--name" stands alone.
    std::vector<std::string> options(const std::string &name) const;
    bool flag(const std::string &name) const;
    // The words that are neither options nor their values.
    std::vector<std::string> positional(const std::vector<std::string> &withValues) const;

    int fail(const std::string &text) const {
        err << "devicectl: " << text << '\n';
        return 1;
    }
    int usage(const std::string &text) const {
        err << "usage: devicectl " << text << '\n';
        return 2;
    }
    void line(const std::string &text) const { out << text << std::endl; }
    // 0, or the failure of `what` reported.
    int check(const platform::Status &status, const std::string &what) const {
        return status.ok() ? 0 : fail(what + ": " + status.error().localizedDescription());
    }
};

using Command = std::function<int(const Invocation &)>;

struct CommandEntry {
    const char *name;
    const char *usage;
    Command run;
};

// The commands, by area.
std::vector<CommandEntry> lockCommands();
std::vector<CommandEntry> stateCommands();
std::vector<CommandEntry> factCommands();
std::vector<CommandEntry> alertCommands();
std::vector<CommandEntry> applicationCommands();
std::vector<CommandEntry> watchCommands();

// gantreyd's reply to a request, or none when it failed (already reported): gantreyd out of reach,
// or a reply whose "result" is an error.
std::optional<platform::Value> ask(const Invocation &invocation, const Request &request);
// A number from a word, or none.
std::optional<long long> integerWord(const std::string &word);
std::optional<double> realWord(const std::string &word);

} // namespace gantreyd::devicectl
