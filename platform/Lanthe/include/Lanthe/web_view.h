// The web view: user scripts, HTML loading, script evaluation, navigation policies by type and
// URL, the end of a navigation, and an observable content size.
//
// Invariants:
// - Nothing is fetched or run. A load or a navigation the test fires asks the navigation delegate
//   for its policy first; an allowed one starts at once and finishes on a later main-queue turn.
// - User scripts are kept byte for byte, in the order added; evaluation is recorded and answers no
//   value and no error, on a later main-queue turn.
// - The page is its tag-stripped text: when a load finishes, the inner scroll view's content height
//   becomes that text's height (Panelry's text measure, at the view's width) before the delegate
//   hears of it, and the dump shows that text.
#pragma once

#include <Panelry/scroll_view.h>

#include <foundation/error.h>
#include <foundation/value.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Lanthe {

enum class NavigationType {
    LinkActivated = 0,
    FormSubmitted = 1,
    BackForward = 2,
    Reload = 3,
    FormResubmitted = 4,
    Other = -1
};
enum class NavigationActionPolicy { Cancel = 0, Allow = 1 };
enum class UserScriptInjectionTime { AtDocumentStart = 0, AtDocumentEnd = 1 };

struct UserScript {
    std::string source;
    UserScriptInjectionTime injectionTime = UserScriptInjectionTime::AtDocumentEnd;
    bool forMainFrameOnly = true;
};

class UserContentController {
public:
    void addUserScript(UserScript script) { scripts_.push_back(std::move(script)); }
    const std::vector<UserScript> &userScripts() const { return scripts_; }
    void removeAllUserScripts() { scripts_.clear(); }

private:
    std::vector<UserScript> scripts_;
};

struct WebViewConfiguration {
    std::shared_ptr<UserContentController> userContentController = std::make_shared<UserContentController>();
};

struct NavigationAction {
    NavigationType navigationType = NavigationType::Other;
    std::string url;
    bool targetsMainFrame = true;
};

// A policy decision as the delegate answered it.
struct PolicyAnswer {
    NavigationAction action;
    NavigationActionPolicy policy = NavigationActionPolicy::Cancel;
};

class WebView;

class NavigationDelegate {
public:
    virtual ~NavigationDelegate() = default;
    // The decision must be called once; without a delegate every navigation is allowed.
    virtual void decidePolicyForNavigationAction(WebView &, const NavigationAction &,
                                                 std::function<void(NavigationActionPolicy)> decide) {
        decide(NavigationActionPolicy::Allow);
    }
    virtual void didStartProvisionalNavigation(WebView &) {}
    virtual void didFinishNavigation(WebView &) {}
    virtual void didFailNavigation(WebView &, const platform::Error &) {}
};

class WebView : public Panelry::View {
public:
    explicit WebView(Panelry::Rect frame = {}, WebViewConfiguration configuration = {});
    std::string className() const override { return "WebView"; }

    const WebViewConfiguration &configuration() const { return configuration_; }
    void setNavigationDelegate(std::weak_ptr<NavigationDelegate> d) { delegate_ = std::move(d); }
    const std::shared_ptr<Panelry::ScrollView> &scrollView() const { return scrollView_; }

    // Loads an HTML text (a navigation of the "other" type). False when the policy cancelled it.
    bool loadHTMLString(const std::string &html, const std::string &baseURL = {});
    using EvaluationCompletion =
        std::function<void(const platform::Value &result, const std::optional<platform::Error> &)>;
    void evaluateJavaScript(const std::string &script, EvaluationCompletion completion = {});

    // ---- What the test sees and does ----
    const std::string &htmlString() const { return html_; }
    const std::string &url() const { return url_; }
    bool isLoading() const { return loading_; }
    const std::vector<std::string> &evaluatedScripts() const { return evaluated_; }
    // Every policy decision so far, the loads the program asked for among them, in order.
    const std::vector<PolicyAnswer> &policyAnswers() const { return answers_; }
    // The text of the loaded page (its HTML without tags).
    std::string pageText() const;
    // The font the page's text is measured in.
    static Panelry::Font pageFont() { return Panelry::Font::systemFont(17); }
    // The user scripts the page got at the end of its document (main frame), in order.
    std::vector<std::string> documentEndScripts() const;
    // A navigation a person (or the page) starts; answers the policy given.
    NavigationActionPolicy fireNavigation(NavigationType type, const std::string &url, bool mainFrame = true);
    // The page's height changes (the scroll view's content size).
    void setContentHeight(double height);
    // The load ends in failure instead of finishing.
    void failLoad(const platform::Error &error);
    std::string displayedText() const override { return pageText(); }

private:
    NavigationActionPolicy decide(const NavigationAction &action);
    void start(const std::string &url, std::string html);

    WebViewConfiguration configuration_;
    std::weak_ptr<NavigationDelegate> delegate_;
    std::shared_ptr<Panelry::ScrollView> scrollView_;
    std::string html_;
    std::string url_;
    bool loading_ = false;
    uint64_t loadGeneration_ = 0;
    std::vector<std::string> evaluated_;
    std::vector<PolicyAnswer> answers_;
};

} // namespace Lanthe
