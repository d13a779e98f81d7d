// ZTFHTTPMethod: construction, the property-list body, and the guarded properties.
#include "ZTFHTTPMethod.h"

#include <foundation/plist.h>

namespace {
constexpr int64_t kPropertyListWriteInvalidError = 3851;
}

std::shared_ptr<ZTFHTTPMethod> ZTFHTTPMethod::methodWithName(std::string name,
                                                             std::optional<HeaderFields> headerFields,
                                                             std::optional<platform::Data> body) {
    return std::make_shared<ZTFHTTPMethod>(std::move(name), std::move(headerFields), std::move(body));
}

std::shared_ptr<ZTFHTTPMethod>
ZTFHTTPMethod::methodWithNameBodyPropertyList(std::string name, std::optional<HeaderFields> headerFields,
                                              const platform::Value &propertyList, platform::Error *error) {
    // A failed write yields no XML but an error whose text is carried over below, and no method
    // object is created.
    auto xml = platform::plist::writeXML(propertyList);
    if (!xml) {
        // The error pointer is optional; with a null one the null return alone tells the caller of
        // the failure.
        if (error)
            *error = platform::Error::make(platform::kGeneralErrorDomain, kPropertyListWriteInvalidError,
                                           xml.error().localizedDescription());
        return nullptr;
    }
    // Copies the serialised text byte for byte into the body; the name and header fields are moved
    // through unchanged, so no content type is added here.
    return methodWithName(std::move(name), std::move(headerFields), platform::Data(xml->begin(), xml->end()));
}

std::string ZTFHTTPMethod::name() const {
    std::lock_guard lock(mutex_);
    // The copy is made before the lock is released, so the caller holds a string that a later
    // setName() can't change.
    return name_;
}
void ZTFHTTPMethod::setName(std::string name) {
    std::lock_guard lock(mutex_);
    // The parameter is taken by value, so any copying is done before the lock and only the move
    // happens under it.
    name_ = std::move(name);
}
std::optional<ZTFHTTPMethod::HeaderFields> ZTFHTTPMethod::headerFields() const {
    std::lock_guard lock(mutex_);
    return headerFields_;
}
void ZTFHTTPMethod::setHeaderFields(std::optional<HeaderFields> fields) {
    std::lock_guard lock(mutex_);
    headerFields_ = std::move(fields);
}
std::optional<platform::Data> ZTFHTTPMethod::body() const {
    std::lock_guard lock(mutex_);
    return body_;
}
void ZTFHTTPMethod::setBody(std::optional<platform::Data> body) {
    std::lock_guard lock(mutex_);
    // Passing std::nullopt removes the body, which differs from setting an empty one.
    body_ = std::move(body);
}
