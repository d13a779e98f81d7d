// The older web view: request loading, a should-start decision by navigation type, start, finish
// and failure calls, and its settings (page scaling, keyboard display, preferences).
//
// Invariants: the delegate is asked should-start before anything loads; an allowed load tells
// did-start at once, and did-finish or did-fail when the test ends it. Nothing is fetched.
#pragma once

#include <Panelry/view.h>

#include <foundation/error.h>

#include <map>
#include <memory>
#include <string>

namespace Lanthe {

struct URLRequest {
    std::string url;
    std::string method = "GET";
    std::map<std::string, std::string> headers;
    // The host part of the URL, or empty.
    std::string host() const;
};

enum class LegacyNavigationType {
    LinkClicked = 0,
    FormSubmitted = 1,
    BackForward = 2,
    Reload = 3,
    FormResubmitted = 4,
    Other = 5
};

class LegacyWebView;

class LegacyWebViewDelegate {
public:
    virtual ~LegacyWebViewDelegate() = default;
    virtual bool shouldStartLoadWithRequest(LegacyWebView &, const URLRequest &, LegacyNavigationType) {
        return true;
    }
    virtual void webViewDidStartLoad(LegacyWebView &) {}
    virtual void webViewDidFinishLoad(LegacyWebView &) {}
    virtual void didFailLoadWithError(LegacyWebView &, const platform::Error &) {}
};

struct WebPreferences {
    std::string identifier;
    bool autosaves = true;
    bool privateBrowsingEnabled = false;
    bool javaScriptEnabled = true;
};

class LegacyWebView : public Panelry::View {
public:
    using Panelry::View::View;
    std::string className() const override { return "LegacyWebView"; }

    void setDelegate(std::weak_ptr<LegacyWebViewDelegate> d) { delegate_ = std::move(d); }
    bool scalesPageToFit() const { return scales_; }
    void setScalesPageToFit(bool on) { scales_ = on; }
    bool keyboardDisplayRequiresUserAction() const { return keyboardNeedsAction_; }
    void setKeyboardDisplayRequiresUserAction(bool on) { keyboardNeedsAction_ = on; }
    const WebPreferences &preferences() const { return preferences_; }
    void setPreferences(WebPreferences p) { preferences_ = std::move(p); }

    // A load the program asks for (navigation type "other"). False when should-start refused it.
    bool loadRequest(const URLRequest &request);
    // A navigation from the page (a followed link, a redirect...). False when refused.
    bool fireNavigation(const URLRequest &request, LegacyNavigationType type);
    void finishLoad();
    void failLoad(const platform::Error &error);

    const URLRequest &request() const { return request_; }
    bool isLoading() const { return loading_; }
    std::string displayedText() const override { return request_.url; }

private:
    std::weak_ptr<LegacyWebViewDelegate> delegate_;
    bool scales_ = false;
    bool keyboardNeedsAction_ = true;
    WebPreferences preferences_;
    URLRequest request_;
    bool loading_ = false;
};

} // namespace Lanthe
