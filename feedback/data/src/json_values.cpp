// Portal JSON readers (see json_values.h).
#include <PlumoraData/json_values.h>

#include <foundation/text.h>

#include <algorithm>
#include <cmath>

bool PLRJSONIsNull(const platform::Value *value) { return !value || value->isNull(); }

std::optional<platform::Value> PLRJSONNonNull(const platform::Value *value) {
    if (PLRJSONIsNull(value))
        return std::nullopt;
    return *value;
}

std::string PLRJSONStringOrEmpty(const platform::Value *value) {
    return value && value->isText() ? *value->asText() : std::string();
}

std::optional<bool> PLRJSONBool(const platform::Value *value) {
    if (!value)
        return std::nullopt;
    if (value->isBoolean())
        return value->asBool();
    if (value->isNumber())
        return value->asDouble().value_or(0) != 0;
    if (value->isText())
        return platform::textBoolValue(*value->asText());
    return std::nullopt;
}

bool PLRJSONBoolOrYes(const platform::Value *value) { return PLRJSONBool(value).value_or(true); }

const platform::DateFormatter &PLRJSONDateFormatter() {
    // Never destroyed: imports on the private queue may still parse while the process exits.
    static const platform::DateFormatter &formatter = *[] {
        auto f = platform::DateFormatter::withPattern("yyyy-MM-dd'T'HH:mm:ss'Z'", platform::Locale::posix(),
                                                      platform::TimeZone::fromSecondsFromGMT(0));
        return new platform::DateFormatter(std::move(f).value());
    }();
    return formatter;
}

std::optional<platform::Date> PLRJSONDateFromString(const platform::Value *value) {
    if (!value || !value->isText())
        return std::nullopt;
    return PLRJSONDateFormatter().date(*value->asText());
}

std::optional<int64_t> PLRJSONInteger(const platform::Value *value) {
    if (!value)
        return std::nullopt;
    if (value->isInteger())
        return value->asInt64();
    if (value->kind() == platform::Value::Kind::Real) {
        double d = *value->asDouble();
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e18)
            return static_cast<int64_t>(d);
        return std::nullopt;
    }
    if (value->isText())
        return platform::parseInt64(platform::trimWhitespace(*value->asText()));
    return std::nullopt;
}

std::optional<int64_t> PLRJSONIdentifier(const platform::Value &object) {
    const platform::Value *id = object.isDictionary() ? object.find("id") : nullptr;
    if (!id || !id->isInteger())
        return std::nullopt;
    return id->asInt64();
}

PLRJSONByID PLRJSONDictionaryByID(const platform::Value &array) {
    PLRJSONByID result;
    if (!array.isArray())
        return result;
    for (const auto &element : *array.asArray()) {
        auto id = PLRJSONIdentifier(element);
        if (!id)
            continue;
        auto [it, inserted] = result.elements.insert_or_assign(*id, &element);
        if (inserted)
            result.order.push_back(*id);
    }
    return result;
}

std::optional<std::string> PLRJSONText(const platform::Value &object, std::string_view key) {
    const platform::Value *v = object.find(key);
    if (!v || !v->isText())
        return std::nullopt;
    return *v->asText();
}

std::optional<int64_t> PLRJSONInteger(const platform::Value &object, std::string_view key) {
    return PLRJSONInteger(object.find(key));
}

std::optional<int64_t> PLRJSONIntegerValue(const platform::Value &object, std::string_view key) {
    const platform::Value *v = object.find(key);
    if (!v)
        return std::nullopt;
    if (v->isInteger())
        return v->asInt64();
    if (v->kind() == platform::Value::Kind::Real) {
        double d = std::trunc(*v->asDouble());
        if (std::isnan(d))
            return 0;
        constexpr double kLimit = 9.2e18; // beyond it the value saturates
        return static_cast<int64_t>(std::clamp(d, -kLimit, kLimit));
    }
    if (v->isBoolean())
        return v->asBool().value_or(false) ? 1 : 0;
    if (!v->isText())
        return std::nullopt;
    const std::string trimmed = platform::trimWhitespace(*v->asText());
    std::string_view text = trimmed;
    size_t end = 0;
    if (end < text.size() && (text[end] == '-' || text[end] == '+'))
        ++end;
    while (end < text.size() && end < 19 && text[end] >= '0' && text[end] <= '9')
        ++end;
    return platform::parseInt64(text.substr(0, end)).value_or(0);
}

std::optional<double> PLRJSONNumber(const platform::Value &object, std::string_view key) {
    const platform::Value *v = object.find(key);
    if (!v)
        return std::nullopt;
    if (v->isNumber())
        return v->asDouble();
    if (v->isText())
        return platform::parseDouble(platform::trimWhitespace(*v->asText()));
    return std::nullopt;
}

std::optional<bool> PLRJSONBool(const platform::Value &object, std::string_view key) {
    return PLRJSONBool(object.find(key));
}

const platform::Value *PLRJSONArray(const platform::Value &object, std::string_view key) {
    const platform::Value *v = object.find(key);
    return v && v->isArray() ? v : nullptr;
}

const platform::Value *PLRJSONObject(const platform::Value &object, std::string_view key) {
    const platform::Value *v = object.find(key);
    return v && v->isDictionary() ? v : nullptr;
}
