// devicectl fact: the device's fact lists are plain property-list files; this sets, removes and
// mistypes their keys (and may show them), so every branch of a reader can be reached.
#include "command.h"

#include <devicestate/record_file.h>

#include <foundation/base64.h>
#include <foundation/plist.h>

using platform::Value;

namespace gantreyd::devicectl {

namespace {

// Edits the property lists that hold the device's facts, each chosen by a short name from a fixed
// table. Setting, removing and mistyping each build a change to the dictionary, which edit passes
// to devicestate::update together with the list's path; showing reads the list and prints it as
// XML. It works on the files directly and sends gantreyd no request.
struct FactList {
    const char *name;
    const char *path;
};

// The only files this command can reach: the command line gives a name, never a path.
constexpr FactList kLists[] = {
    {"device", "/System/Library/Tessivo/DeviceProperties.plist"},
    {"power", "/System/Library/Tessivo/PowerSource.plist"},
    {"carrier", "/System/Library/Telwick/Carrier.plist"},
    {"state", devicestate::kStatePath},
};

const char *kUsage = "fact set <list> <key> <value> [--kind text|integer|real|boolean|data] | "
                     "fact remove <list> <key> | fact mistype <list> <key> | fact show <list>   "
                     "(lists: device, power, carrier, state)";

// The result points into the static table, so it stays valid for the whole run; null means an
// unknown name.
const FactList *list(const std::string &name) {
    for (const auto &l : kLists)
        if (name == l.name)
            return &l;
    return nullptr;
}

// None stands both for a text that doesn't parse as its kind and for an unknown kind; the caller
// reports the two alike.
std::optional<Value> typed(const std::string &text, const std::string &kind) {
    if (kind == "text")
        return Value(text);
    if (kind == "integer") {
        auto n = integerWord(text);
        return n ? std::optional<Value>(Value(*n)) : std::nullopt;
    }
    if (kind == "real") {
        auto d = realWord(text);
        return d ? std::optional<Value>(Value(*d)) : std::nullopt;
    }
    if (kind == "boolean") {
        // The words are matched exactly, so "TRUE" is refused.
        if (text == "true" || text == "yes" || text == "1")
            return Value(true);
        if (text == "false" || text == "no" || text == "0")
            return Value(false);
        return std::nullopt;
    }
    if (kind == "data") {
        auto bytes = platform::base64Decode(text);
        return bytes ? std::optional<Value>(Value(std::move(*bytes))) : std::nullopt;
    }
    return std::nullopt;
}

// A value of another kind than the one there: a text becomes a number, anything else a text.
Value mistyped(const Value *current) {
    // A key that isn't there takes the second path, so mistyping it creates it as a text. A
    // present text "5" becomes the number 1, and a present number 5 becomes the text "mistyped".
    if (current && current->isText())
        return Value(1);
    return Value("mistyped");
}

// change edits the dictionary in place and returns whether it altered anything: setting and
// mistyping return true, removing only when the key was there.
int edit(const Invocation &i, const FactList &facts, const std::function<bool(Value::Dictionary &)> &change) {
    auto written = devicestate::update(facts.path, change);
    if (!written.ok())
        return i.fail(std::string(facts.path) + ": " + written.error().localizedDescription());
    return 0;
}

int fact(const Invocation &i) {
    auto words = i.positional({"kind"});
    if (words.size() < 2)
        return i.usage(kUsage);
    const FactList *facts = list(words[1]);
    if (!facts)
        return i.usage(kUsage);
    const std::string &what = words[0];
    if (what == "show" && words.size() == 2) {
        auto values = devicestate::read(facts->path);
        // A list that can't be read is shown as an empty dictionary, and the command still ends in
        // 0.
        auto xml = platform::plist::writeXML(Value(values.value_or(Value::Dictionary{})));
        i.out << (xml.ok() ? *xml : std::string()) << std::flush;
        return 0;
    }
    if (words.size() < 3)
        return i.usage(kUsage);
    const std::string &name = words[2];
    if (what == "set" && words.size() == 4) {
        auto kinds = i.options("kind");
        // Without --kind the value is stored as a text, so a plain "5" is not a number; of several
        // kinds the last one counts.
        auto value = typed(words[3], kinds.empty() ? "text" : kinds.back());
        // The value is parsed before the list is touched, so a bad one leaves the file as it was.
        if (!value)
            return i.fail("\"" + words[3] + "\" is not a value of that kind");
        return edit(i, *facts, [&](Value::Dictionary &d) {
            d[name] = *value;
            return true;
        });
    }
    if (what == "remove" && words.size() == 3)
        return edit(i, *facts, [&](Value::Dictionary &d) { return d.erase(name) > 0; });
    if (what == "mistype" && words.size() == 3)
        return edit(i, *facts, [&](Value::Dictionary &d) {
            auto found = d.find(name);
            // The new value is made before d[name] is used, because d[name] inserts a missing key
            // and would hide that it was absent.
            Value wrong = mistyped(found == d.end() ? nullptr : &found->second);
            d[name] = std::move(wrong);
            return true;
        });
    return i.usage(kUsage);
}

} // namespace

std::vector<CommandEntry> factCommands() { return {{"fact", kUsage, fact}}; }

} // namespace gantreyd::devicectl
