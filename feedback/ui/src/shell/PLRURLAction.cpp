// URL-scheme actions: validation as plain text, the query split without decoding, the target entity.
#include "PLRURLAction.h"

#include <PlumoraData/bug_form.h>
#include <PlumoraData/form_response.h>
#include <PlumoraData/project.h>

#include <foundation/format.h>
#include <foundation/text.h>

using platform::URL;

bool PLRURLAction::willOpenForApplication(const std::string &) { return true; }

// With the right scheme, "newSurvey?id=12" and "new?projectID=5" pass, while "new?id=5" is refused
// because that host needs "projectID". Host names are compared exactly, including case.
bool PLRURLAction::validateURL(const std::optional<URL> &url) {
    if (!url || url->scheme() != std::optional<std::string>(kScheme))
        return false;
    std::string host = url->host().value_or("");
    std::string query = url->query().value_or("");
    if ((host == "newSurvey" || host == "continueSurvey") && query.find("id") != std::string::npos)
        return true;
    return host == "new" && query.find("projectID") != std::string::npos;
}

std::shared_ptr<PLRURLAction> PLRURLAction::actionWithURL(const URL &url) {
    return std::make_shared<PLRURLAction>(url);
}

// From "id=12&flag&a=b=c" only id is kept, with the value "12". When a key is repeated the last
// one wins: "id=1&id=2" gives "2".
std::map<std::string, std::string> PLRURLAction::queryItemsForURL(const std::optional<URL> &url) {
    std::map<std::string, std::string> items;
    if (!url || !url->query())
        return items;
    std::string_view query = *url->query();
    while (true) {
        size_t amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        size_t eq = piece.find('=');
        // Takes only pieces with exactly one "=". Either side may be empty, so "id=" is stored
        // with an empty value.
        if (eq != std::string_view::npos && piece.find('=', eq + 1) == std::string_view::npos)
            items[std::string(piece.substr(0, eq))] = std::string(piece.substr(eq + 1));
        // The last piece has no "&" after it. The loop must stop before remove_prefix, as npos + 1
        // wraps to 0 and the same piece would be read for ever.
        if (amp == std::string_view::npos)
            break;
        query.remove_prefix(amp + 1);
    }
    return items;
}

// The host picks the entity and the key its identifier is read from: "newSurvey?id=42" becomes the
// bug form entity with 42. Another host leaves both optionals empty. The parameter has been moved
// from, so the body reads url_.
PLRURLAction::PLRURLAction(URL url) : url_(std::move(url)) {
    std::string host = url_.host().value_or("");
    auto items = queryItemsForURL(url_);
    auto idOf = [&](const char *key) {
        auto it = items.find(key);
        return it == items.end() ? int64_t{0} : platform::textIntegerValue(it->second);
    };
    if (host == "new") {
        entityName_ = PLRProject::entityName();
        entityID_ = idOf("projectID");
    } else if (host == "newSurvey") {
        entityName_ = PLRBugForm::entityName();
        entityID_ = idOf("id");
    } else if (host == "continueSurvey") {
        entityName_ = PLRFormResponse::entityName();
        entityID_ = idOf("id");
    }
}

std::string PLRURLAction::description() const {
    return platform::format("[%@] URLAction: %@",
                            platform::format("<PLRURLAction: %p>", static_cast<const void *>(this)),
                            url_.absoluteString());
}
