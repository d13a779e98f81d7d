// Error values and the exception kind of the platform layer.
#include <foundation/error.h>

#include <cstring>

namespace platform {

// Builds error values from a domain, a code and an info dictionary, and turns them into text or
// into a Value and back. The message lives in the info dictionary under its own key, so
// description() takes it out before listing the rest. An underlying error is kept beside the
// dictionary, and description(), toValue() and fromValue() follow that chain by recursion.
Error Error::make(std::string domain, int64_t code, std::string description) {
    Error e(std::move(domain), code);
    e.info_[kLocalizedDescriptionKey] = Value(std::move(description));
    return e;
}

Error Error::posix(int err, std::string_view context) {
    // strerror may reuse its buffer on a later call, so the text is copied at once.
    std::string text = std::strerror(err);
    Error e = make(kPOSIXErrorDomain, err, text);
    if (!context.empty())
        e.info_[kFilePathErrorKey] = Value(std::string(context));
    return e;
}

std::string Error::localizedDescription() const {
    // An entry that is not text counts as missing. The fallback then names domain and code, as in
    // "(net error 5.)".
    if (auto v = info_.find(kLocalizedDescriptionKey); v != info_.end() && v->second.isText())
        return *v->second.asText();
    return "The operation couldn\xE2\x80\x99t be completed. (" + domain_ + " error " + std::to_string(code_) +
           ".)";
}

std::string Error::failureReason() const {
    if (auto v = info_.find(kLocalizedFailureReasonKey); v != info_.end() && v->second.isText())
        return *v->second.asText();
    return {};
}

Error &Error::setUnderlyingError(Error e) {
    // The parameter is a copy, so passing an error to itself wraps that copy and makes no cycle.
    underlying_ = std::make_shared<const Error>(std::move(e));
    return *this;
}

Error &Error::setInfo(std::string key, Value value) {
    info_[std::move(key)] = std::move(value);
    return *this;
}

std::string Error::description() const {
    std::string out =
        "Error Domain=" + domain_ + " Code=" + std::to_string(code_) + " \"" + localizedDescription() + "\"";
    // Works on a copy, because erasing the message from info_ itself would change the error.
    Value::Dictionary rest = info_;
    rest.erase(kLocalizedDescriptionKey);
    if (!rest.empty() || underlying_) {
        out += " UserInfo={";
        bool first = true;
        for (const auto &[k, v] : rest) {
            if (!first)
                out += ", ";
            first = false;
            out += k + "=" + v.description();
        }
        if (underlying_) {
            if (!first)
                out += ", ";
            out += std::string(kUnderlyingErrorKey) + "=" + underlying_->description();
        }
        out += "}";
    }
    return out;
}

Value Error::toValue() const {
    Value v =
        Value::dictionary({{"domain", Value(domain_)}, {"code", Value(code_)}, {"userInfo", Value(info_)}});
    if (underlying_)
        v.set("underlying", underlying_->toValue());
    return v;
}

std::optional<Error> Error::fromValue(const Value &v) {
    auto domain = v["domain"].asText();
    auto code = v["code"].asInt64();
    // Domain and code are required. A missing user info or an unreadable underlying error is just
    // left out of the result.
    if (!domain || !code)
        return std::nullopt;
    Error e(*domain, *code);
    if (auto info = v["userInfo"].asDictionary())
        e.info_ = *info;
    if (auto u = v.find("underlying")) {
        if (auto ue = fromValue(*u))
            e.setUnderlyingError(*ue);
    }
    return e;
}

void raise(std::string kind, std::string reason) { throw Exception(std::move(kind), std::move(reason)); }

} // namespace platform
