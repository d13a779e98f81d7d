// devicectl keybag, tamsk, battery and counts: the device's state file and what was counted.
#include "command.h"

#include <Dormath/device_control.h>
#include <Gantrey/battery.h>
#include <Tamsk/profile_connection.h>

#include <gantreyd/client.h>
#include <gantreyd/protocol.h>

using platform::Value;

namespace gantreyd::devicectl {

namespace {

// Sets what the device's services will report or do, and prints what they have counted. Most of
// the commands call the control functions of Dormath, Tamsk and Gantrey directly and pass the
// status to check, which makes the message and the exit code. Only the listing of counts asks
// gantreyd, and it adds the running applications, assertions, opened URLs and denials from the
// same reply.
int keybag(const Invocation &i) {
    const char *usage = "keybag flags [<flags>] | keybag script get|change <result>";
    auto what = i.word(0);
    if (what == "flags" && i.words.size() == 1) {
        // Not a key-bag call: that would be counted and take a scripted result.
        i.line("flags " + std::to_string(Dormath::control::generationFlags()));
        return 0;
    }
    // The number of words decides: one word reads the flags, a second one sets them.
    if (what == "flags" && i.words.size() == 2) {
        auto flags = integerWord(i.words[1]);
        // Negative flags are refused since the cast to an unsigned type would wrap them.
        if (!flags || *flags < 0)
            return i.usage(usage);
        return i.check(Dormath::control::setGenerationFlags(static_cast<uint32_t>(*flags)), "keybag flags");
    }
    if (what == "script" && i.words.size() == 3 && (i.words[1] == "get" || i.words[1] == "change")) {
        auto result = integerWord(i.words[2]);
        // Unlike the flags above, a scripted result may be negative; only a word that is no number
        // is refused.
        if (!result)
            return i.usage(usage);
        auto call = i.words[1] == "get" ? Dormath::control::Call::GetSystemGeneration
                                        : Dormath::control::Call::ChangeSystemGeneration;
        return i.check(Dormath::control::scriptResult(call, static_cast<int32_t>(*result)), "keybag script");
    }
    return i.usage(usage);
}

int tamsk(const Invocation &i) {
    auto what = i.word(0);
    // With no word at all, what is empty and differs from both names, so this check covers that
    // case too.
    if (what != "hold" && what != "release")
        return i.usage("tamsk hold|release");
    // "release" passes true and "hold" passes false.
    return i.check(Tamsk::control::setShouldDestroyOldKeybag(what == "release"), "tamsk");
}

int battery(const Invocation &i) {
    // "none" clears both times at once; it is looked at first because it would fail as a number
    // below.
    if (i.words.size() == 1 && i.words[0] == "none")
        return i.check(Gantrey::control::setBatteryUsageTimes(std::nullopt, std::nullopt), "battery");
    // The words are read only when there are exactly two, so a wrong count leaves both empty and
    // ends in the usage text. One time can't be set without the other.
    auto usage = i.words.size() == 2 ? realWord(i.words[0]) : std::nullopt;
    auto standby = i.words.size() == 2 ? realWord(i.words[1]) : std::nullopt;
    if (!usage || !standby)
        return i.usage("battery <usage seconds> <standby seconds> | battery none");
    return i.check(Gantrey::control::setBatteryUsageTimes(usage, standby), "battery");
}

void printCounts(const Invocation &i, const char *prefix, const std::map<std::string, int64_t> &counts) {
    // The map is sorted by name, so the lines come in the same order on every run.
    for (const auto &[name, n] : counts)
        i.line(std::string(prefix) + " " + name + " " + std::to_string(n));
}

// Counts of the device's services, then gantreyd's when it is reachable.
int counts(const Invocation &i) {
    // These counts don't need gantreyd and are printed first, so they still appear when it is out
    // of reach; the command then ends in 1.
    printCounts(i, "Dormath", Dormath::control::callCounts());
    printCounts(i, "Tamsk", Tamsk::control::callCounts());
    auto reply = ask(i, StatusRequest{});
    if (!reply)
        return 1;
    // Each section of the reply is printed on its own; one that is missing or of another kind is
    // skipped, and the rest still appears.
    if (const Value::Dictionary *counted = (*reply)[key::kCounts].asDictionary())
        for (const auto &[name, n] : *counted)
            i.line("gantreyd " + name + " " + std::to_string(n.asInt64().value_or(0)));
    if (const Value::Array *running = (*reply)[key::kRunning].asArray())
        for (const Value &app : *running)
            i.line("running " + app[key::kIdentifier].textOr() + " pid " +
                   std::to_string(app[key::kProcessIdentifier].asInt64().value_or(0)));
    if (const Value::Array *assertions = (*reply)[key::kAssertions].asArray())
        for (const Value &a : *assertions)
            i.line("assertion " + std::to_string(a[key::kAssertion].asUInt64().value_or(0)) + " " +
                   a[key::kIdentifier].textOr() + " \"" + a[key::kName].textOr() + "\"");
    if (const Value::Array *opened = (*reply)[key::kOpenedURLs].asArray())
        for (const Value &url : *opened)
            i.line("opened " + url.textOr());
    // The same two words serve as the keys in the reply and as the text printed, and they are the
    // ones "deny" and "allow" take.
    for (const char *kind : {"launch", "assertion"})
        if (const Value::Array *denied = (*reply)[key::kDenied][kind].asArray())
            for (const Value &identifier : *denied)
                i.line(std::string("denied ") + kind + " " + identifier.textOr());
    return 0;
}

} // namespace

std::vector<CommandEntry> stateCommands() {
    return {
        {"keybag", "keybag flags [<flags>] | keybag script get|change <result>", keybag},
        {"tamsk", "tamsk hold|release", tamsk},
        {"battery", "battery <usage seconds> <standby seconds> | battery none", battery},
        {"counts", "counts", counts},
    };
}

} // namespace gantreyd::devicectl
