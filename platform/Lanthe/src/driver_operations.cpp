// The older web view's driver operations: a test or a stand-in host plays the provider's pages as
// navigations of the visible web view ("webNavigate": "url", "navigationType" 0-5, answered
// "allowed" or "refused"), and ends its load ("webFinish", answered with the page's URL, or "webFail":
// "domain", "code"); ending a load needs a page that is loading.
#include <Lanthe/legacy_web_view.h>

#include <Panelry/driver_operations.h>

namespace Lanthe {

namespace {

platform::Error driverError(int64_t code, const std::string &text) {
    return platform::Error::make(Panelry::kDriverErrorDomain, code, text);
}

platform::Result<std::shared_ptr<LegacyWebView>> visibleWebView(Panelry::Driver &driver) {
    auto view =
        std::dynamic_pointer_cast<LegacyWebView>(driver.find(Panelry::Query::className("LegacyWebView")));
    if (!view)
        return driverError(Panelry::kDriverNotFound, "no web view on screen");
    return view;
}

platform::Result<std::string> navigate(const platform::Value &request, Panelry::Driver &driver) {
    PLATFORM_TRY_ASSIGN(auto webView, visibleWebView(driver));
    const int64_t type =
        request["navigationType"].asInt64().value_or(static_cast<int64_t>(LegacyNavigationType::Other));
    if (type < 0 || type > static_cast<int64_t>(LegacyNavigationType::Other))
        return driverError(Panelry::kDriverRefused, "no such navigation type");
    URLRequest page;
    page.url = request["url"].textOr();
    if (page.url.empty())
        return driverError(Panelry::kDriverRefused, "a navigation needs a URL");
    const bool allowed = webView->fireNavigation(page, static_cast<LegacyNavigationType>(type));
    driver.pump();
    return std::string(allowed ? "allowed" : "refused");
}

platform::Result<std::string> finish(const platform::Value &, Panelry::Driver &driver) {
    PLATFORM_TRY_ASSIGN(auto webView, visibleWebView(driver));
    if (!webView->isLoading())
        return driverError(Panelry::kDriverNotFound, "no page is loading");
    webView->finishLoad();
    driver.pump();
    return webView->request().url;
}

platform::Result<std::string> fail(const platform::Value &request, Panelry::Driver &driver) {
    PLATFORM_TRY_ASSIGN(auto webView, visibleWebView(driver));
    if (!webView->isLoading())
        return driverError(Panelry::kDriverNotFound, "no page is loading");
    webView->failLoad(platform::Error::make(request["domain"].textOr("NSURLErrorDomain"),
                                            request["code"].asInt64().value_or(-1),
                                            "the page failed to load"));
    driver.pump();
    return std::string("failed");
}

const bool kRegistered = Panelry::registerDriverOperation("webNavigate", navigate) &&
                         Panelry::registerDriverOperation("webFinish", finish) &&
                         Panelry::registerDriverOperation("webFail", fail);

} // namespace

} // namespace Lanthe
