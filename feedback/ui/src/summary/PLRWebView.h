// A web view for the summary pane: it shows an HTML text at the device width without zooming, grows
// to the page's height when embedded in a stack, hands the links a person follows to the system
// (web addresses only) and tells its delegate when a page has finished loading.
//
// Invariants: the inner web view fills the view within the paddings; an embedded view holds at
// most one height constraint of its own (page height plus twice the vertical padding); a full-page
// view never holds one. Main thread only.
#pragma once

#include "summary/PLRWebViewDelegate.h"

#include <Lanthe/web_view.h>

#include <Panelry/layout.h>
#include <Panelry/view.h>

#include <cstdint>
#include <memory>

using PLRWebViewConfiguration = uint64_t;
inline constexpr PLRWebViewConfiguration PLRWebViewConfigurationEmbedded = 0;
inline constexpr PLRWebViewConfiguration PLRWebViewConfigurationFullPage = 1;

// The script that keeps the page at the device width, added at the end of every main-frame document.
inline constexpr const char *PLRWebViewViewportScript =
    "var meta = document.createElement('meta'); meta.setAttribute('name', 'viewport'); "
    "meta.setAttribute('content', 'initial-scale=1, user-scalable=no'); "
    "document.getElementsByTagName('head')[0].appendChild(meta);";

class PLRWebView : public Panelry::View {
public:
    // Call initializeWebView once it is owned (make() does both).
    explicit PLRWebView(PLRWebViewConfiguration configuration);
    static std::shared_ptr<PLRWebView> make(PLRWebViewConfiguration configuration);
    ~PLRWebView() override;
    std::string className() const override { return "PLRWebView"; }

    void initializeWebView();
    void loadHTMLString(const std::string &html);
    void updateViewport();
    void resizeToFitContent();
    void addHeightConstraintWithHeight(double height);

    std::shared_ptr<PLRWebViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<PLRWebViewDelegate> delegate) { delegate_ = std::move(delegate); }
    PLRWebViewConfiguration configuration() const { return configuration_; }
    std::shared_ptr<Lanthe::WebView> containedWebView() const { return containedWebView_.lock(); }
    const Panelry::ConstraintRef &heightConstraint() const { return heightConstraint_; }
    double verticalPadding() const { return verticalPadding_; }
    double horizontalPadding() const { return horizontalPadding_; }

    // The inner web view's calls (its navigation delegate is this view's own forwarder).
    void decidePolicyForNavigationAction(const Lanthe::NavigationAction &action,
                                         const std::function<void(Lanthe::NavigationActionPolicy)> &decide);
    void didFinishNavigation();

private:
    class NavigationForwarder;
    void contentSizeDidChange(Panelry::Size size);

    PLRWebViewConfiguration configuration_;
    std::weak_ptr<PLRWebViewDelegate> delegate_;
    std::weak_ptr<Lanthe::WebView> containedWebView_;
    std::shared_ptr<NavigationForwarder> forwarder_;
    Panelry::ConstraintRef heightConstraint_;
    double verticalPadding_ = 0;
    double horizontalPadding_ = 0;
};
