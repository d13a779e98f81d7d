// PLRQuestion and PLRQuestionChoice: the question import, answer widgets and archived choices.
#include <PlumoraData/bug_form.h>
#include <PlumoraData/json_values.h>

#include "record_values.h"

#include <foundation/format.h>

#include <foundation/json.h>

#include <map>

using plr_detail::setFlag;
using plr_detail::setOptional;

// Imports questions from JSON and stores their choices in the record as an array of dictionaries.
// The import turns each usable option into a PLRQuestionChoice; setChoices encodes these for the
// "choices" attribute, and choices() decodes them at each read. Throughout, no choices at all is
// kept apart from an empty list. A question becomes conditional through either of two sets of
// keys, which are read after its other attributes.
PLRQuestionChoice::PLRQuestionChoice(std::string title, std::optional<platform::Value> value)
    : title_(std::move(title)), value_(std::move(value)) {}

// Accepts the value -1 as a number or as exactly the text "-1"; the text "-1.0" is not a prompt,
// and neither is a choice without a value.
bool PLRQuestionChoice::isPrompt() const {
    if (!value_)
        return false;
    if (value_->isText())
        return *value_->asText() == "-1";
    if (value_->isNumber())
        return value_->asDouble() == std::optional<double>(-1.0);
    return false;
}

platform::Value PLRQuestionChoice::encode() const {
    platform::Value archived = platform::Value::dictionary({{"title", platform::Value(title_)}});
    // The key is left out when there is no value, which lets decode tell a missing value from a
    // stored one.
    if (value_)
        archived.set("value", *value_);
    return archived;
}

// Only a non-dictionary is refused; a missing title becomes "" and a missing "value" key gives a
// choice without a value.
std::optional<PLRQuestionChoice> PLRQuestionChoice::decode(const platform::Value &archived) {
    if (!archived.isDictionary())
        return std::nullopt;
    const auto *value = archived.find("value");
    return PLRQuestionChoice(archived["title"].textOr(""),
                             value ? std::optional<platform::Value>(*value) : std::nullopt);
}

// The match is exact, case included: "Popup" gives 2, but "popup" gives PLRAnswerTypeUnknown, as
// does the empty text the import passes for a missing widget.
PLRAnswerType PLRQuestion::answerTypeFromString(std::string_view text) {
    // Never destroyed: imports on the private queue may still read it while the process exits.
    static const auto &table = *new const std::map<std::string, PLRAnswerType, std::less<>>{
        {"Text Field", 0},   {"Text Area", 1}, {"Popup", 2},
        {"Radio Button", 3}, {"Check Box", 4}, {"Required File Zone", 5}};
    auto it = table.find(text);
    return it == table.end() ? PLRAnswerTypeUnknown : it->second;
}

PLRAnswerType PLRQuestion::answerType() const {
    // A record with no stored type reads as -1.
    return static_cast<PLRAnswerType>(integerValue("answerType").value_or(-1));
}

void PLRQuestion::setAnswerType(PLRAnswerType type) {
    setValue("answerType", platform::Value(static_cast<int64_t>(type)));
}
void PLRQuestion::setRequired(bool required) { setFlag(*this, "required", required); }
void PLRQuestion::setConditional(bool conditional) { setFlag(*this, "conditional", conditional); }

// None means no array is stored; elements that fail to decode are dropped, so the result can be
// shorter than the stored array.
std::optional<std::vector<PLRQuestionChoice>> PLRQuestion::choices() const {
    auto archived = value("choices");
    if (!archived || !archived->isArray())
        return std::nullopt;
    std::vector<PLRQuestionChoice> choices;
    for (const auto &element : *archived->asArray())
        if (auto choice = PLRQuestionChoice::decode(element))
            choices.push_back(std::move(*choice));
    return choices;
}

void PLRQuestion::setChoices(const std::optional<std::vector<PLRQuestionChoice>> &choices) {
    // None clears the attribute, while an empty vector is stored as an empty array, so choices()
    // gives back the same distinction.
    if (!choices) {
        setValue("choices", std::nullopt);
        return;
    }
    platform::Value::Array archived;
    archived.reserve(choices->size());
    for (const auto &c : *choices)
        archived.push_back(c.encode());
    setValue("choices", platform::Value(std::move(archived)));
}

std::shared_ptr<PLRQuestionGroup> PLRQuestion::questionGroup() const {
    // Gives nullptr both when no group is set and when the object is of another type.
    return std::dynamic_pointer_cast<PLRQuestionGroup>(object("questionGroup"));
}

namespace {

// A string option is its own title and value; a [title, value] array gives both (null title: "",
// null value: none). Anything else is skipped.
std::optional<PLRQuestionChoice> choiceFromOption(const platform::Value &option) {
    if (option.isText())
        return PLRQuestionChoice(*option.asText(), option);
    if (option.isArray() && option.size() == 2) {
        const platform::Value &title = option.at(0);
        const platform::Value &value = option.at(1);
        // A title that is neither text nor null, such as a number, is replaced by its description.
        return PLRQuestionChoice(title.isText()   ? *title.asText()
                                 : title.isNull() ? std::string()
                                                  : title.description(),
                                 value.isNull() ? std::nullopt : std::optional<platform::Value>(value));
    }
    return std::nullopt;
}

} // namespace

platform::Status PLRQuestion::setPropertiesFromJSONObject(const platform::Value &json) {
    std::string text = PLRJSONStringOrEmpty(json.find("text"));
    PLRAnswerType type = answerTypeFromString(PLRJSONText(json, "answer_widget").value_or(""));
    bool required = PLRJSONBool(json, "is_required").value_or(false);
    bool visible = PLRJSONBool(json, "is_visible_in_form").value_or(true);
    auto role = PLRJSONText(json, "tat");
    auto populate = PLRJSONText(json, "user_agent_populate");
    auto target = PLRJSONText(json, "target_user_agent");
    auto placeholder = PLRJSONText(json, "placeholder");
    // An empty placeholder counts as missing and so clears the attribute below.
    if (placeholder && placeholder->empty())
        placeholder.reset();

    std::optional<std::string> resolver;
    std::optional<std::vector<PLRQuestionChoice>> choices;
    if (const auto *set = PLRJSONObject(json, "choice_set")) {
        resolver = PLRJSONText(*set, "server_side_resolver");
        // A choice set makes the list present even if no option is usable; without this, a
        // question with an empty set would look like one with no set.
        choices.emplace();
        if (const auto *options = PLRJSONArray(*set, "choice_options"))
            for (const auto &option : *options->asArray())
                if (auto choice = choiceFromOption(option))
                    choices->push_back(std::move(*choice));
    }

    setValue("text", platform::Value(text));
    setOptional(*this, "role", role);
    setOptional(*this, "placeholder", placeholder);
    setOptional(*this, "resolver", resolver);
    setAnswerType(type);
    setRequired(required);
    setChoices(choices);
    // The flag and the conditions are reset before the condition keys are read, so a question
    // imported again without those keys becomes unconditional.
    setConditional(false);
    setValue("conditions", std::nullopt);
    setOptional(*this, "targetUserAgent", target);
    setOptional(*this, "userAgentPopulate", populate);
    setFlag(*this, "visible", visible);
    setOptional(*this, "sortOrder", PLRJSONNumber(json, "sort_order"));

    if (auto conditions = PLRJSONText(json, "conditions")) {
        // The value is JSON written inside a JSON string, so it needs a parse of its own. Text
        // that doesn't parse is passed over without failing the import, and leaves the flag as it
        // was reset.
        auto parsed = platform::json::read(
            *conditions, platform::json::ReadOptions{.allowFragments = true, .maxDepth = 512});
        if (parsed.ok()) {
            setValue("conditions", *parsed);
            setConditional(true);
        }
    }
    if (const auto *conditionQuestion = json.find("conditional_question_id");
        !PLRJSONIsNull(conditionQuestion)) {
        // Set for a non-null id even if it can't be read as an integer, in which case
        // conditionQuestionID is cleared. This path works with or without "conditions" above.
        setConditional(true);
        setOptional(*this, "conditionQuestionID", PLRJSONInteger(conditionQuestion));
        auto conditionValue = PLRJSONText(json, "conditional_question_value");
        setValue("conditionValue", conditionValue
                                       ? std::optional<platform::Value>(platform::Value(*conditionValue))
                                       : std::nullopt);
    }
    return {};
}

std::string PLRQuestion::description() const {
    auto c = choices();
    // The casts give the arguments the type that %lu expects; a question without choices is
    // described as having 0.
    return platform::format("%@ text=%@; answerType=%lu; %lu choices", baseDescription(), text(),
                            static_cast<unsigned long>(answerType()),
                            static_cast<unsigned long>(c ? c->size() : 0));
}
