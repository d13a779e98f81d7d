// The older web view.
#include <Lanthe/legacy_web_view.h>

#include <Panelry/main_thread.h>

namespace Lanthe {

// Steps the older web view through a load: the delegate is asked, the request is recorded and
// marked as loading, and finishLoad or failLoad ends it. Ending clears the loading flag first, so
// a second end does nothing. The delegate is held weakly; once it is gone, loads are allowed.
std::string URLRequest::host() const {
    auto scheme = url.find("://");
    if (scheme == std::string::npos)
        return {};
    size_t start = scheme + 3;
    size_t end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (auto at = authority.rfind('@'); at != std::string::npos)
        authority = authority.substr(at + 1);
    if (auto colon = authority.rfind(':');
        colon != std::string::npos && authority.find(']') == std::string::npos)
        authority = authority.substr(0, colon);
    return authority;
}

bool LegacyWebView::loadRequest(const URLRequest &request) {
    return fireNavigation(request, LegacyNavigationType::Other);
}

bool LegacyWebView::fireNavigation(const URLRequest &request, LegacyNavigationType type) {
    Panelry::requireMainThread("-[LegacyWebView loadRequest:]");
    // Keeps the view alive if the delegate drops its last owner during a call.
    auto keep = shared_from_this();
    auto d = delegate_.lock();
    if (d && !d->shouldStartLoadWithRequest(*this, request, type))
        return false;
    // A refused load returns before this, leaving the earlier request and loading state untouched.
    request_ = request;
    loading_ = true;
    if (d)
        d->webViewDidStartLoad(*this);
    return true;
}

void LegacyWebView::finishLoad() {
    Panelry::requireMainThread("LegacyWebView::finishLoad");
    if (!loading_)
        return;
    auto keep = shared_from_this();
    loading_ = false;
    if (auto d = delegate_.lock())
        d->webViewDidFinishLoad(*this);
}

void LegacyWebView::failLoad(const platform::Error &error) {
    Panelry::requireMainThread("LegacyWebView::failLoad");
    if (!loading_)
        return;
    auto keep = shared_from_this();
    loading_ = false;
    if (auto d = delegate_.lock())
        d->didFailLoadWithError(*this, error);
}

} // namespace Lanthe
