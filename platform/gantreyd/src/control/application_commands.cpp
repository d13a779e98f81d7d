// devicectl announce, deny, allow, launch, open and pid: application states and launches.
#include "command.h"

#include <gantreyd/protocol.h>

#include <cstring>

using platform::Value;

namespace gantreyd::devicectl {

namespace {

// Turns each command line into one gantreyd request and sends it with ask, which reports a failure
// itself, so a command without a reply only returns 1. The words are checked before anything is
// sent, and a malformed line ends in the usage text and 2. Denying and allowing share one function
// and one request, told apart by a flag.
int announce(const Invocation &i) {
    const char *usage = "announce <pid> <state> [--display <identifier>] [--extension <n>]   "
                        "(1 terminated, 2 suspended, 4 background, 8 foreground)";
    auto words = i.positional({"display", "extension"});
    // The words are read only when there are exactly two; otherwise both numbers stay empty, and
    // the one check below also catches a wrong count.
    auto pid = words.size() == 2 ? integerWord(words[0]) : std::nullopt;
    auto state = words.size() == 2 ? integerWord(words[1]) : std::nullopt;
    auto displays = i.options("display");
    auto extensions = i.options("extension");
    auto extension = extensions.empty() ? std::optional<long long>(0) : integerWord(extensions.back());
    if (!pid || *pid <= 0 || !state || !extension)
        return i.usage(usage);
    AnnounceRequest request{*pid, *state, displays.empty() ? std::string() : displays.back(), *extension};
    return ask(i, request) ? 0 : 1;
}

int denial(const Invocation &i, bool denied) {
    auto kind = i.word(0);
    auto identifier = i.word(1);
    // Counts the raw words, not the positional ones, so an option given here is refused as well.
    // It also guarantees that identifier holds a word when it is dereferenced below.
    if (i.words.size() != 2 || (kind != "launch" && kind != "assertion"))
        return i.usage(std::string(denied ? "deny" : "allow") + " launch|assertion <identifier>");
    DenyRequest request{kind == "launch" ? DenyRequest::Kind::Launch : DenyRequest::Kind::Assertion,
                        *identifier, denied};
    return ask(i, request) ? 0 : 1;
}

int launch(const Invocation &i) {
    auto words = i.positional({});
    if (words.size() != 1)
        return i.usage("launch <identifier> [--suspended]");
    Value options = Value::dictionary();
    // Without the flag the options go out as an empty dictionary, not with the key set to false.
    if (i.flag("suspended"))
        options.set(kActivateSuspendedOption, true);
    if (!ask(i, LaunchRequest{words[0], options}))
        return 1;
    i.line("launched " + words[0]);
    return 0;
}

int open(const Invocation &i) {
    auto words = i.positional({});
    if (words.size() != 1)
        return i.usage("open <url> [--sensitive]");
    auto reply = ask(i, OpenURLRequest{words[0], i.flag("sensitive")});
    if (!reply)
        return 1;
    // A reply without an error doesn't yet mean the URL was opened. The answer is in its own key,
    // and a missing or non-boolean one counts as not opened, with exit code 1.
    const bool opened = (*reply)[key::kOpened].asBool().value_or(false);
    i.line(opened ? "opened" : "not opened");
    return opened ? 0 : 1;
}

int pid(const Invocation &i) {
    if (i.words.size() != 1)
        return i.usage("pid <identifier>");
    auto reply = ask(i, ProcessIdentifierRequest{i.words[0]});
    if (!reply)
        return 1;
    // A reply without a pid prints "pid 0" and still ends in 0, so a script has to look at the
    // number and not at the exit code.
    i.line("pid " + std::to_string((*reply)[key::kProcessIdentifier].asInt64().value_or(0)));
    return 0;
}

} // namespace

std::vector<CommandEntry> applicationCommands() {
    return {
        {"announce", "announce <pid> <state> [--display <identifier>] [--extension <n>]", announce},
        {"deny", "deny launch|assertion <identifier>", [](const Invocation &i) { return denial(i, true); }},
        {"allow", "allow launch|assertion <identifier>",
         [](const Invocation &i) { return denial(i, false); }},
        {"launch", "launch <identifier> [--suspended]", launch},
        {"open", "open <url> [--sensitive]", open},
        {"pid", "pid <identifier>", pid},
    };
}

} // namespace gantreyd::devicectl
