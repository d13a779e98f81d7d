// The application, its windows and the screen.
#include <Panelry/application.h>

#include <Panelry/event_log.h>
#include <Panelry/main_thread.h>

#include <foundation/notification_center.h>

#include <algorithm>
#include <memory>

namespace Panelry {
namespace {

// Keeps one application object with its windows, screen and lifecycle, and passes changes on to
// view controllers, the delegate and notification observers. A window registers with the
// application when it is made key and visible, and screen changes reach the root controller of
// each registered window as traits. Moves between active, inactive and background set the state
// first, then call the delegate, then post, so both listeners read the new state. Requests such as
// opening a URL, suspending or exiting are recorded for others to read.
platform::Value rectValue(Rect r) {
    return platform::Value::dictionary(
        {{"x", r.minX()}, {"y", r.minY()}, {"width", r.width()}, {"height", r.height()}});
}

void appear(ViewController &vc) {
    vc.beginAppearanceTransition(true, false);
    vc.endAppearanceTransition();
}

} // namespace

// ---- Window ----

Window::Window(Rect frame) : View(frame) {}

void Window::setRootViewController(ViewControllerRef controller) {
    requireMainThread("-[Window setRootViewController:]");
    if (controller == root_)
        return;
    // Read once before the swap: appearance calls go to the old and new controllers only if this
    // is the key window.
    bool visible = isKeyWindow();
    if (root_) {
        if (visible) {
            root_->beginAppearanceTransition(false, false);
            root_->endAppearanceTransition();
        }
        // The check avoids loading a view just to take it out of the window.
        if (root_->isViewLoaded())
            root_->view()->removeFromSuperview();
    }
    root_ = std::move(controller);
    if (!root_)
        return;
    const ViewRef &view = root_->view();
    view->setFrame(bounds());
    addSubview(view);
    // Traits are handed over here because the screen pushes them only when it changes; a
    // controller attached later would otherwise miss them.
    root_->setTraitCollection(Application::shared().screen().traits());
    if (visible)
        appear(*root_);
}

void Window::makeKeyAndVisible() {
    requireMainThread("-[Window makeKeyAndVisible]");
    Application &app = Application::shared();
    // A window created without a size takes the whole screen; one with a size of its own keeps it.
    if (frame().size == Size{})
        setFrame(app.screen().bounds());
    auto self = std::static_pointer_cast<Window>(shared_from_this());
    app.addWindow(self);
    app.setKeyWindow(this);
    setHidden(false);
    if (root_) {
        root_->view()->setFrame(bounds());
        appear(*root_);
        layoutAll();
    }
}

bool Window::isKeyWindow() const { return Application::shared().keyWindow() == this; }

void Window::makeKeyWindow() { Application::shared().setKeyWindow(this); }

void Window::layoutAll() {
    layoutIfNeeded();
    // An explicit stack replaces recursion. It holds plain pointers, so a layout pass must not
    // destroy a controller that is still waiting here.
    std::vector<ViewController *> pending;
    if (root_)
        pending.push_back(root_.get());
    while (!pending.empty()) {
        ViewController *vc = pending.back();
        pending.pop_back();
        vc->layoutViewIfNeeded();
        // Only visible children are followed, along with whatever a controller presents on top of
        // itself.
        for (ViewController *child : vc->visibleChildren())
            pending.push_back(child);
        if (vc->presentedViewController())
            pending.push_back(vc->presentedViewController().get());
    }
}

// ---- Screen ----

TraitCollection Screen::traits() const {
    TraitCollection t;
    t.idiom = idiom_;
    t.horizontalSizeClass = idiom_ == UserInterfaceIdiom::Pad ? SizeClass::Regular : SizeClass::Compact;
    // Only a phone in orientation 3 or 4 is vertically compact. A pad in orientation 3 stays
    // regular both ways, while a phone there is compact both ways.
    t.verticalSizeClass = idiom_ == UserInterfaceIdiom::Phone && (orientation_ == 3 || orientation_ == 4)
                              ? SizeClass::Compact
                              : SizeClass::Regular;
    t.preferredContentSizeCategory = category_;
    t.displayScale = scale_;
    return t;
}

namespace {
void spreadTraits(const Screen &screen) {
    for (auto &w : Application::shared().windows())
        if (w->rootViewController())
            w->rootViewController()->setTraitCollection(screen.traits());
}
} // namespace

void Screen::setIdiom(UserInterfaceIdiom idiom) {
    requireMainThread("-[Screen setIdiom:]");
    idiom_ = idiom;
    // Bounds change only when they do not fit the new idiom: a screen 375 wide becomes 768 by 1024
    // for a pad, and one 768 wide becomes 375 by 667 for a phone. A phone screen 414 wide is left
    // alone.
    if (idiom == UserInterfaceIdiom::Pad && bounds_.width() < 700)
        bounds_ = Rect::make(0, 0, 768, 1024);
    if (idiom == UserInterfaceIdiom::Phone && bounds_.width() >= 700)
        bounds_ = Rect::make(0, 0, 375, 667);
    spreadTraits(*this);
}

void Screen::setContentSizeCategory(std::string category) {
    requireMainThread("-[Screen setContentSizeCategory:]");
    if (category == category_)
        return;
    category_ = std::move(category);
    spreadTraits(*this);
    // Posted after the traits are spread, so an observer that reads a root controller's traits
    // finds the new category.
    platform::NotificationCenter::defaultCenter().post(
        kContentSizeCategoryDidChangeNotification, nullptr,
        platform::Value::dictionary({{"UIContentSizeCategoryNewValueKey", category_}}));
}

void Screen::setOrientation(int orientation) {
    requireMainThread("-[Screen setOrientation:]");
    if (orientation == orientation_)
        return;
    bool wasLandscape = orientation_ == 3 || orientation_ == 4;
    bool landscape = orientation == 3 || orientation == 4;
    orientation_ = orientation;
    // Width and height swap only between portrait and landscape: going from 1 to 3 turns 375 by
    // 667 into 667 by 375, while going from 3 to 4 keeps the bounds.
    if (wasLandscape != landscape)
        bounds_ = Rect::make(0, 0, bounds_.height(), bounds_.width());
    // Frames and layout come before the traits and the notification, so observers meet windows
    // that already have the new size.
    for (auto &w : Application::shared().windows()) {
        w->setFrame(bounds_);
        if (w->rootViewController())
            w->rootViewController()->view()->setFrame(bounds_);
        w->layoutAll();
    }
    spreadTraits(*this);
    platform::NotificationCenter::defaultCenter().post(kDeviceOrientationDidChangeNotification);
}

// ---- Application ----

Application &Application::shared() {
    static Application app;
    return app;
}

void Application::reset() {
    requireMainThread("Application::reset");
    Application &app = shared();
    // Assigned in place, so references obtained earlier from shared() stay valid and see the fresh
    // state.
    app = Application();
}

void Application::post(const char *name) { platform::NotificationCenter::defaultCenter().post(name, this); }

void Application::setState(ApplicationState state) {
    requireMainThread("-[Application setApplicationState:]");
    state_ = state;
}

bool Application::launch(std::shared_ptr<ApplicationDelegate> delegate,
                         const platform::Value::Dictionary &options, ApplicationState state) {
    requireMainThread("-[Application launch]");
    delegate_ = std::move(delegate);
    // An active launch also starts as inactive; the delegate finishes launching in that state, and
    // becomeActive follows. A background launch stays in the background.
    setState(state == ApplicationState::Background ? ApplicationState::Background
                                                   : ApplicationState::Inactive);
    // Without a delegate the launch counts as successful. A false result is returned to the caller
    // but does not stop the steps below.
    bool ok = !delegate_ || delegate_->didFinishLaunching(*this, options);
    if (state == ApplicationState::Active)
        becomeActive();
    // The list is moved out and cleared before delivery, so a callback that changes the pending
    // sessions does not disturb this loop.
    auto sessions = std::move(pendingSessions_);
    pendingSessions_.clear();
    for (auto &id : sessions)
        deliverBackgroundSessionEvents(id);
    return ok;
}

void Application::becomeActive() {
    if (state_ == ApplicationState::Active)
        return;
    setState(ApplicationState::Active);
    if (delegate_)
        delegate_->didBecomeActive(*this);
    post(kApplicationDidBecomeActiveNotification);
}

void Application::resignActive() {
    if (state_ != ApplicationState::Active)
        return;
    setState(ApplicationState::Inactive);
    if (delegate_)
        delegate_->willResignActive(*this);
    post(kApplicationWillResignActiveNotification);
}

void Application::enterBackground() {
    if (state_ == ApplicationState::Background)
        return;
    // From the active state this sends the resign callbacks first, so the order is active,
    // inactive, background. From inactive it returns at once.
    resignActive();
    setState(ApplicationState::Background);
    if (delegate_)
        delegate_->didEnterBackground(*this);
    post(kApplicationDidEnterBackgroundNotification);
}

void Application::enterForeground() {
    if (state_ != ApplicationState::Background)
        return;
    setState(ApplicationState::Inactive);
    if (delegate_)
        delegate_->willEnterForeground(*this);
    post(kApplicationWillEnterForegroundNotification);
    // Coming back passes through inactive, so the foreground callbacks precede the ones for
    // becoming active.
    becomeActive();
}

void Application::terminate() {
    requireMainThread("-[Application terminate]");
    if (delegate_)
        delegate_->willTerminate(*this);
    post(kApplicationWillTerminateNotification);
}

void Application::receiveMemoryWarning() {
    requireMainThread("-[Application receiveMemoryWarning]");
    if (delegate_)
        delegate_->didReceiveMemoryWarning(*this);
    post(kApplicationDidReceiveMemoryWarningNotification);
    std::vector<ViewController *> pending;
    for (auto &w : windows_)
        if (w->rootViewController())
            pending.push_back(w->rootViewController().get());
    // Walks all child controllers, not just the visible ones that layoutAll follows, plus
    // presented ones.
    while (!pending.empty()) {
        ViewController *vc = pending.back();
        pending.pop_back();
        vc->didReceiveMemoryWarning();
        for (auto &child : vc->childViewControllers())
            pending.push_back(child.get());
        if (vc->presentedViewController())
            pending.push_back(vc->presentedViewController().get());
    }
}

bool Application::openIncomingURL(const std::string &url, const std::string &sourceApplication) {
    requireMainThread("-[Application openURL:sourceApplication:]");
    events::record("incoming URL", url + " from " + sourceApplication);
    // The event is recorded even when there is no delegate; the result is then false.
    return delegate_ && delegate_->openURL(*this, url, sourceApplication);
}

void Application::deliverBackgroundSessionEvents(const std::string &identifier) {
    requireMainThread("-[Application handleEventsForBackgroundURLSession]");
    // The flag is shared because copies of the handler must agree: calling two copies still counts
    // one completion.
    auto called = std::make_shared<bool>(false);
    auto handler = [this, called] {
        requireMainThread("background session completion handler");
        if (*called)
            return;
        *called = true;
        ++sessionCompletions_;
    };
    if (delegate_)
        delegate_->handleEventsForBackgroundURLSession(*this, identifier, handler);
}

void Application::suspend() {
    suspended_ = true;
    events::record("application", "suspend");
}

void Application::exit(int code) {
    // Stores the code and returns; the process goes on until its main loop notices the request.
    exitCode_ = code;
    events::record("application", "exit " + std::to_string(code));
}

void Application::addWindow(const std::shared_ptr<Window> &window) {
    // A window that is made key and visible again keeps its place and is not listed twice.
    if (std::find(windows_.begin(), windows_.end(), window) == windows_.end())
        windows_.push_back(window);
}

bool Application::openURL(const std::string &url, std::function<void(bool)> completion) {
    requireMainThread("-[Application openURL:]");
    bool ok = canOpenURL(url);
    if (ok) {
        openedURLs_.push_back(url);
        events::record("open URL", url);
    }
    // The completion runs before this function returns, and it is called with false for a refused
    // URL too.
    if (completion)
        completion(ok);
    return ok;
}

bool Application::canOpenURL(const std::string &url) const {
    auto colon = url.find(':');
    // Something must stand before the first colon: tel:5 passes, while :5 and plain text do not.
    return colon != std::string::npos && colon > 0;
}

void Application::openSettings() {
    ++settingsOpened_;
    events::record("open URL", "app-settings:");
}

int Application::beginBackgroundTask(std::string name, std::function<void()> expirationHandler) {
    // Ids count upward and are not reused after a task ends, so ending an old id again cannot
    // remove a newer task.
    int id = nextTask_++;
    tasks_[id] = {std::move(name), std::move(expirationHandler)};
    return id;
}

void Application::endBackgroundTask(int identifier) { tasks_.erase(identifier); }

std::vector<std::string> Application::runningBackgroundTaskNames() const {
    std::vector<std::string> names;
    for (auto &[id, task] : tasks_)
        names.push_back(task.name);
    return names;
}

void Application::expireBackgroundTasks() {
    // Handlers may end tasks, so the ids are copied first and looked up again one by one. A task
    // already ended by an earlier handler is skipped, and one whose handler does not end it stays
    // listed.
    std::vector<int> ids;
    for (auto &[id, task] : tasks_)
        ids.push_back(id);
    for (int id : ids) {
        auto it = tasks_.find(id);
        if (it == tasks_.end() || !it->second.expirationHandler)
            continue;
        // A copy: the handler usually ends its own task, which destroys the stored one.
        auto handler = it->second.expirationHandler;
        handler();
    }
}

void Application::setIdleTimerDisabled(bool on) {
    requireMainThread("-[Application setIdleTimerDisabled:]");
    idleTimerDisabled_ = on;
}

void Application::setNetworkActivityIndicatorVisible(bool on) {
    requireMainThread("-[Application setNetworkActivityIndicatorVisible:]");
    activityIndicator_ = on;
    // Repeated values are kept as well, so the history shows each call and not just the changes.
    activityIndicatorHistory_.push_back(on);
}

void Application::setStatusBarStyle(int style, bool animated) {
    (void)animated;
    requireMainThread("-[Application setStatusBarStyle:animated:]");
    statusBarStyle_ = style;
}

void Application::showKeyboard() {
    if (keyboardShown_)
        return;
    Rect b = screen_.bounds();
    // The keyboard starts just below the screen and ends 216 points higher: on a screen 667 high,
    // y goes from 667 to 451.
    Rect begin = Rect::make(0, b.height(), b.width(), 216);
    Rect frame = Rect::make(0, b.height() - 216, b.width(), 216);
    platform::Value info = platform::Value::dictionary({{kKeyboardFrameBeginUserInfoKey, rectValue(begin)},
                                                        {kKeyboardFrameEndUserInfoKey, rectValue(frame)},
                                                        {kKeyboardAnimationDurationUserInfoKey, 0.25}});
    auto &center = platform::NotificationCenter::defaultCenter();
    center.post(kKeyboardWillShowNotification, nullptr, info);
    // Set between the two posts, so a will-show observer still finds the keyboard hidden and a
    // did-show observer finds it shown.
    keyboardShown_ = true;
    center.post(kKeyboardDidShowNotification, nullptr, info);
}

void Application::hideKeyboard() {
    if (!keyboardShown_)
        return;
    Rect b = screen_.bounds();
    // The same two rectangles as in showKeyboard, with start and end exchanged.
    Rect begin = Rect::make(0, b.height() - 216, b.width(), 216);
    Rect frame = Rect::make(0, b.height(), b.width(), 216);
    platform::Value info = platform::Value::dictionary({{kKeyboardFrameBeginUserInfoKey, rectValue(begin)},
                                                        {kKeyboardFrameEndUserInfoKey, rectValue(frame)},
                                                        {kKeyboardAnimationDurationUserInfoKey, 0.25}});
    auto &center = platform::NotificationCenter::defaultCenter();
    center.post(kKeyboardWillHideNotification, nullptr, info);
    keyboardShown_ = false;
    center.post(kKeyboardDidHideNotification, nullptr, info);
}

} // namespace Panelry
