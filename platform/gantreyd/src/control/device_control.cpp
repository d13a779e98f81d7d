// devicectl's dispatch, its argument helpers and the gantreyd call every control command makes.
#include <gantreyd/device_control.h>

#include "command.h"

#include <gantreyd/client.h>
#include <gantreyd/protocol.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

using platform::Value;

namespace gantreyd::devicectl {

// Leads a command line to its command and gives the commands their shared parsing. run gathers the
// entries of all areas, matches the first word against their names and hands the remaining words
// over in an Invocation. The command then picks its words apart with options, flag and positional,
// and may call gantreyd through ask. The exit code is the command's own, or 2 when no command was
// given or known.
std::vector<std::string> Invocation::options(const std::string &name) const {
    std::vector<std::string> values;
    // Stops one short of the end, so an option in last place, without a value, is ignored. The
    // value is consumed with its option even if it looks like one: "--text --text a" gives the
    // single value "--text".
    for (size_t i = 0; i + 1 < words.size(); ++i)
        if (words[i] == "--" + name)
            values.push_back(words[++i]);
    return values;
}

bool Invocation::flag(const std::string &name) const {
    for (const auto &w : words)
        if (w == "--" + name)
            return true;
    return false;
}

std::vector<std::string> Invocation::positional(const std::vector<std::string> &withValues) const {
    std::vector<std::string> found;
    for (size_t i = 0; i < words.size(); ++i) {
        // Any word that starts with "--" is dropped, known or not, so a misspelt option isn't
        // reported here. If it takes a value but isn't in withValues, its value stays behind as a
        // positional word.
        if (words[i].rfind("--", 0) == 0) {
            for (const auto &name : withValues)
                if (words[i] == "--" + name) {
                    ++i;
                    break;
                }
            continue;
        }
        found.push_back(words[i]);
    }
    return found;
}

std::optional<Value> ask(const Invocation &invocation, const Request &request) {
    auto reply = Client::shared().call(request);
    if (!reply) {
        invocation.fail(std::string("gantreyd cannot be reached (") + kServiceName + ")");
        return std::nullopt;
    }
    // Only a non-zero integer counts as a refusal; a reply with no result, or with one of another
    // kind, is handed on as a success.
    if (const Value *code = reply->find(key::kResult); code && code->asInt64().value_or(0) != 0) {
        const int number = static_cast<int>(code->asInt64().value_or(EINVAL));
        // gantreyd's own description comes first; the system's text for the error number stands in
        // when there is none.
        std::string why = (*reply)[key::kDescription].textOr(std::strerror(number));
        invocation.fail(std::string(requestName(request)) + " refused: " + why);
        return std::nullopt;
    }
    return reply;
}

std::optional<long long> integerWord(const std::string &word) {
    // strtoll would read an empty word as 0 with nothing left over, so it has to be refused
    // beforehand.
    if (word.empty())
        return std::nullopt;
    char *end = nullptr;
    errno = 0;
    // Base 0 takes the base from the prefix: "0x10" is 16 and "010" is 8, not 10.
    long long n = std::strtoll(word.c_str(), &end, 0);
    // errno catches numbers out of range, and the end pointer catches leftovers such as the "a" of
    // "12a".
    if (errno != 0 || *end != '\0')
        return std::nullopt;
    return n;
}

std::optional<double> realWord(const std::string &word) {
    if (word.empty())
        return std::nullopt;
    char *end = nullptr;
    double d = std::strtod(word.c_str(), &end);
    // The finite check refuses "inf" and "nan", and also an overflow such as "1e999", which strtod
    // returns as infinity.
    if (*end != '\0' || !std::isfinite(d))
        return std::nullopt;
    return d;
}

namespace {

std::vector<CommandEntry> allCommands() {
    std::vector<CommandEntry> all;
    // The order of the groups is the order of the lines in the help.
    for (auto group :
         {lockCommands, stateCommands, factCommands, alertCommands, applicationCommands, watchCommands})
        for (auto &entry : group())
            all.push_back(std::move(entry));
    return all;
}

void help(std::ostream &out, const std::vector<CommandEntry> &commands) {
    out << "usage: devicectl <command> ...\n";
    for (const auto &command : commands)
        out << "  devicectl " << command.usage << '\n';
}

} // namespace

int run(const std::vector<std::string> &arguments, std::ostream &out, std::ostream &err) {
    const auto commands = allCommands();
    // Asking for help is a success and prints to out; giving no command at all is an error, with
    // the same text on err and 2.
    if (arguments.empty() || arguments[0] == "help" || arguments[0] == "--help") {
        help(arguments.empty() ? err : out, commands);
        return arguments.empty() ? 2 : 0;
    }
    for (const auto &command : commands)
        if (arguments[0] == command.name)
            return command.run(Invocation{{arguments.begin() + 1, arguments.end()}, out, err});
    err << "devicectl: unknown command \"" << arguments[0] << "\"\n";
    help(err, commands);
    return 2;
}

} // namespace gantreyd::devicectl
