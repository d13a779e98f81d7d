// devicectl alert, alerts and answer: putting an alert up and waiting for it, listing what is up,
// and answering as the user would.
#include "command.h"

#include <Gantrey/user_notification.h>

#include <gantreyd/client.h>
#include <gantreyd/protocol.h>

#include <cstring>

using platform::Value;

namespace gantreyd::devicectl {

namespace {

using namespace Gantrey;

// Puts alerts up, lists them and answers them from the command line. The first command goes
// through GNTUserNotification and blocks until a response comes. The other two each send gantreyd
// one request through ask. They meet in the alert's number: the waiting command prints it, the
// listing shows it, and answering takes it as its first word. Words that don't parse end in the
// usage text and 2, a refusal or failure in 1.
const char *kAlertUsage = "alert [--header H] [--message M] [--default D] [--alternate A] [--other O] "
                          "[--field TITLE]... [--timeout seconds] [--flags n]";

int alert(const Invocation &i) {
    Value dictionary = Value::dictionary();
    const std::pair<const char *, const char *> texts[] = {
        {"header", kGNTUserNotificationAlertHeaderKey},
        {"message", kGNTUserNotificationAlertMessageKey},
        {"default", kGNTUserNotificationDefaultButtonTitleKey},
        {"alternate", kGNTUserNotificationAlternateButtonTitleKey},
        {"other", kGNTUserNotificationOtherButtonTitleKey},
    };
    // A repeated option counts once, with its last value: "--header A --header B" shows B. An
    // option not given leaves its key out of the dictionary instead of setting an empty text.
    for (const auto &[option, key] : texts)
        if (auto given = i.options(option); !given.empty())
            dictionary.set(key, given.back());
    // Unlike the texts above, every --field counts, in the order given, and the key is set only
    // when there is at least one.
    if (auto fields = i.options("field"); !fields.empty()) {
        Value titles = Value::array();
        for (const auto &title : fields)
            titles.append(Value(title));
        dictionary.set(kGNTUserNotificationTextFieldTitlesKey, titles);
    }
    auto timeout = i.options("timeout");
    // An option left out gives 0 and a word that is no number gives none, so the check below can
    // tell "not given" from "malformed".
    auto seconds = timeout.empty() ? std::optional<double>(0) : realWord(timeout.back());
    auto flagWords = i.options("flags");
    auto flags = flagWords.empty() ? std::optional<long long>(0) : integerWord(flagWords.back());
    // Negative flags are refused because the cast to uint64_t would turn -1 into a mask with every
    // bit set. The names handed to positional must list each option that takes a value: without
    // "header" there, the "Hi" of "--header Hi" would count as a stray word and the command would
    // be refused.
    if (!seconds || *seconds < 0 || !flags || *flags < 0 ||
        !i.positional({"header", "message", "default", "alternate", "other", "field", "timeout", "flags"})
             .empty())
        return i.usage(kAlertUsage);

    int32_t error = 0;
    auto notification = GNTUserNotification::create(platform::seconds(*seconds),
                                                    static_cast<uint64_t>(*flags), dictionary, &error);
    if (!notification)
        return i.fail(std::string("the alert was refused: ") + std::strerror(error));
    // Printed before the wait, and flushed by line(), so that whoever reads this output can pass
    // the number to "answer" while this process is still blocked.
    i.line("alert " + std::to_string(notification->identifier()));
    uint64_t response = 0;
    if (int32_t waited = notification->receiveResponse(platform::Duration::zero(), &response); waited != 0)
        return i.fail(std::string("no answer: ") + std::strerror(waited));
    i.line("response " + std::to_string(response));
    // The condition fetches the text and ends the loop at the first index without one, so an alert
    // with no text fields prints no field line.
    for (size_t field = 0; auto text = notification->responseValue(field); ++field)
        i.line("field " + std::to_string(field) + " " + *text);
    return 0;
}

std::string quoted(const Value &dictionary, const char *key) {
    return "\"" + dictionary[key].textOr() + "\"";
}

int alerts(const Invocation &i) {
    auto reply = ask(i, ListAlertsRequest{});
    if (!reply)
        return 1;
    const std::pair<const char *, const char *> shown[] = {
        {"header", kGNTUserNotificationAlertHeaderKey},
        {"message", kGNTUserNotificationAlertMessageKey},
        {"default", kGNTUserNotificationDefaultButtonTitleKey},
        {"alternate", kGNTUserNotificationAlternateButtonTitleKey},
        {"other", kGNTUserNotificationOtherButtonTitleKey},
    };
    // A reply without a list of alerts prints nothing and still ends in 0; the call itself has
    // already succeeded.
    if (const Value::Array *list = (*reply)[key::kAlerts].asArray())
        for (const Value &alert : *list) {
            const Value &dictionary = alert[key::kDictionary];
            std::string text = "alert " + std::to_string(alert[key::kAlert].asUInt64().value_or(0)) +
                               " pid " + std::to_string(alert[key::kProcessIdentifier].asInt64().value_or(0));
            // Tested with contains so that a text the alert doesn't have is left out, while one
            // that is present but empty still shows as "".
            for (const auto &[name, k] : shown)
                if (dictionary.contains(k))
                    text += std::string(" ") + name + " " + quoted(dictionary, k);
            if (const Value::Array *fields = dictionary[kGNTUserNotificationTextFieldTitlesKey].asArray())
                for (const Value &title : *fields)
                    text += " field \"" + title.textOr() + "\"";
            i.line(text);
        }
    return 0;
}

int answer(const Invocation &i) {
    const char *usage = "answer <alert> default|alternate|other|cancel [--text T]...";
    // Only --text takes a value, so "7 default --text hi" leaves exactly the two words 7 and
    // default.
    auto words = i.positional({"text"});
    if (words.size() != 2)
        return i.usage(usage);
    auto alert = integerWord(words[0]);
    const std::pair<const char *, uint64_t> responses[] = {
        {"default", kGNTUserNotificationDefaultResponse},
        {"alternate", kGNTUserNotificationAlternateResponse},
        {"other", kGNTUserNotificationOtherResponse},
        {"cancel", kGNTUserNotificationCancelResponse}};
    // Stays empty when the second word is none of the four names, which the check below turns into
    // the usage text.
    std::optional<uint64_t> response;
    for (const auto &[name, value] : responses)
        if (words[1] == name)
            response = value;
    // Zero and negative numbers are refused before the cast to unsigned, which would make a huge
    // alert number out of -1.
    if (!alert || *alert <= 0 || !response)
        return i.usage(usage);
    return ask(i, AnswerAlertRequest{static_cast<uint64_t>(*alert), *response, i.options("text")}) ? 0 : 1;
}

} // namespace

std::vector<CommandEntry> alertCommands() {
    return {
        {"alert", kAlertUsage, alert},
        {"alerts", "alerts", alerts},
        {"answer", "answer <alert> default|alternate|other|cancel [--text T]...", answer},
    };
}

} // namespace gantreyd::devicectl
