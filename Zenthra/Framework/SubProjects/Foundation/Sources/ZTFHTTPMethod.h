// ZTFHTTPMethod: one HTTP request's method name, header fields and body, as the sign-on service
// protocol hands them to ZTFHTTPMethodInvocation.
//
// Invariants: the name defaults to "POST"; the properties may be read and set from any thread.
#pragma once

#include <foundation/error.h>
#include <foundation/value.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

inline constexpr const char *kZTFHTTPMethodNamePOST = "POST";
inline constexpr const char *kZTFHTTPMethodNameGET = "GET";

class ZTFHTTPMethod {
public:
    using HeaderFields = std::map<std::string, std::string>;

    ZTFHTTPMethod() = default;
    ZTFHTTPMethod(std::string name, std::optional<HeaderFields> headerFields,
                  std::optional<platform::Data> body)
        : name_(std::move(name)), headerFields_(std::move(headerFields)), body_(std::move(body)) {}

    static std::shared_ptr<ZTFHTTPMethod> method() { return std::make_shared<ZTFHTTPMethod>(); }
    static std::shared_ptr<ZTFHTTPMethod> methodWithName(std::string name,
                                                         std::optional<HeaderFields> headerFields,
                                                         std::optional<platform::Data> body);
    // The property list serialised as an XML property list body; null (and a general-domain error
    // 3851 with the serialiser's text, when asked) when it can't be.
    static std::shared_ptr<ZTFHTTPMethod>
    methodWithNameBodyPropertyList(std::string name, std::optional<HeaderFields> headerFields,
                                   const platform::Value &propertyList, platform::Error *error);

    std::string name() const;
    void setName(std::string name);
    std::optional<HeaderFields> headerFields() const;
    void setHeaderFields(std::optional<HeaderFields> fields);
    std::optional<platform::Data> body() const;
    void setBody(std::optional<platform::Data> body);

private:
    mutable std::mutex mutex_;
    std::string name_ = kZTFHTTPMethodNamePOST;
    std::optional<HeaderFields> headerFields_;
    std::optional<platform::Data> body_;
};
