// The application: its delegate and states, the main entry, the lifecycle a test drives, windows,
// the screen, opened URLs and settings (recorded), background-session events with their completion
// handler, background tasks, the idle timer, the status bar and the network-activity indicator.
//
// Invariants:
// - One application per process (shared()); reset() gives tests a fresh one.
// - Lifecycle calls reach the delegate in the platform's order and post the matching notifications
//   on the default centre; each state change happens on the main thread.
// - A background-session completion handler is called at most once.
#pragma once

#include <Panelry/view_controller.h>

#include <foundation/url.h>
#include <foundation/value.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Panelry {

class Application;

inline constexpr const char *kApplicationDidBecomeActiveNotification =
    "PanelryApplicationDidBecomeActiveNotification";
inline constexpr const char *kApplicationWillResignActiveNotification =
    "PanelryApplicationWillResignActiveNotification";
inline constexpr const char *kApplicationDidEnterBackgroundNotification =
    "PanelryApplicationDidEnterBackgroundNotification";
inline constexpr const char *kApplicationWillEnterForegroundNotification =
    "PanelryApplicationWillEnterForegroundNotification";
inline constexpr const char *kApplicationWillTerminateNotification =
    "PanelryApplicationWillTerminateNotification";
inline constexpr const char *kApplicationDidReceiveMemoryWarningNotification =
    "PanelryApplicationDidReceiveMemoryWarningNotification";
inline constexpr const char *kContentSizeCategoryDidChangeNotification =
    "UIContentSizeCategoryDidChangeNotification";
inline constexpr const char *kKeyboardWillShowNotification = "PanelryKeyboardWillShowNotification";
inline constexpr const char *kKeyboardDidShowNotification = "PanelryKeyboardDidShowNotification";
inline constexpr const char *kKeyboardWillHideNotification = "PanelryKeyboardWillHideNotification";
inline constexpr const char *kKeyboardDidHideNotification = "PanelryKeyboardDidHideNotification";
inline constexpr const char *kDeviceOrientationDidChangeNotification =
    "PanelryDeviceOrientationDidChangeNotification";
// userInfo keys of the keyboard notifications: the begin and end frames as {x, y, width, height}.
inline constexpr const char *kKeyboardFrameBeginUserInfoKey = "PanelryKeyboardFrameBeginUserInfoKey";
inline constexpr const char *kKeyboardFrameEndUserInfoKey = "PanelryKeyboardFrameEndUserInfoKey";
inline constexpr const char *kKeyboardAnimationDurationUserInfoKey =
    "PanelryKeyboardAnimationDurationUserInfoKey";

enum class ApplicationState { Active = 0, Inactive = 1, Background = 2 };

class Window : public View {
public:
    explicit Window(Rect frame = {});
    std::string className() const override { return "Window"; }
    Window *window() const override { return const_cast<Window *>(this); }

    const ViewControllerRef &rootViewController() const { return root_; }
    void setRootViewController(ViewControllerRef controller);
    void makeKeyAndVisible();
    bool isKeyWindow() const;
    void makeKeyWindow();
    // Lays out the window and every controller's view on screen.
    void layoutAll();

private:
    ViewControllerRef root_;
};

class Screen {
public:
    Rect bounds() const { return bounds_; }
    void setBounds(Rect r) { bounds_ = r; }
    double scale() const { return scale_; }
    void setScale(double s) { scale_ = s; }
    double brightness() const { return brightness_; }
    void setBrightness(double b) { brightness_ = b; }
    UserInterfaceIdiom idiom() const { return idiom_; }
    // Sets the idiom and the traits that go with it on every window's root.
    void setIdiom(UserInterfaceIdiom idiom);
    const std::string &contentSizeCategory() const { return category_; }
    // Posts the content-size notification when the category changes.
    void setContentSizeCategory(std::string category);
    int orientation() const { return orientation_; } // 1 portrait, 3/4 landscape
    void setOrientation(int orientation);
    TraitCollection traits() const;
    // The area an application's content gets: the bounds unless a test set another.
    Rect applicationFrame() const { return applicationFrame_.value_or(bounds_); }
    void setApplicationFrame(std::optional<Rect> frame) { applicationFrame_ = frame; }

private:
    Rect bounds_ = Rect::make(0, 0, 375, 667);
    std::optional<Rect> applicationFrame_;
    double scale_ = 2;
    double brightness_ = 0.5;
    UserInterfaceIdiom idiom_ = UserInterfaceIdiom::Phone;
    std::string category_ = "UICTContentSizeCategoryL";
    int orientation_ = 1;
};

class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    virtual bool didFinishLaunching(Application &, const platform::Value::Dictionary &options) {
        (void)options;
        return true;
    }
    virtual void didBecomeActive(Application &) {}
    virtual void willResignActive(Application &) {}
    virtual void didEnterBackground(Application &) {}
    virtual void willEnterForeground(Application &) {}
    virtual void willTerminate(Application &) {}
    virtual void didReceiveMemoryWarning(Application &) {}
    virtual bool openURL(Application &, const std::string &url, const std::string &sourceApplication) {
        (void)url;
        (void)sourceApplication;
        return false;
    }
    virtual void handleEventsForBackgroundURLSession(Application &, const std::string &identifier,
                                                     std::function<void()> completionHandler) {
        (void)identifier;
        completionHandler();
    }
    virtual std::shared_ptr<Window> window() { return nullptr; }
};

class Application {
public:
    static Application &shared();
    // Drops windows, delegate and records (tests).
    static void reset();

    // ---- Delegate and launch ----
    void setDelegate(std::shared_ptr<ApplicationDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::shared_ptr<ApplicationDelegate> &delegate() const { return delegate_; }
    ApplicationState applicationState() const { return state_; }
    // Launches in the given state: active launches tell didFinishLaunching then didBecomeActive;
    // a background launch (state 2) only didFinishLaunching.
    bool launch(std::shared_ptr<ApplicationDelegate> delegate,
                const platform::Value::Dictionary &options = {},
                ApplicationState state = ApplicationState::Active);

    // ---- Lifecycle driver ----
    void becomeActive();
    void resignActive();
    void enterBackground(); // resigns active first when active
    void enterForeground(); // then becomes active
    void terminate();
    void receiveMemoryWarning();
    // Another application opens a URL of ours: the delegate decides (NO without a delegate).
    bool openIncomingURL(const std::string &url, const std::string &sourceApplication);
    // Hands the delegate the events of a background session; the handler it keeps is counted, and
    // belongs to the main thread like every other call into the application.
    void deliverBackgroundSessionEvents(const std::string &identifier);
    // Background sessions the network layer reports as pending at launch; delivered by launch().
    void setPendingBackgroundSessions(std::vector<std::string> identifiers) {
        pendingSessions_ = std::move(identifiers);
    }
    int backgroundSessionCompletionCalls() const { return sessionCompletions_; }
    // The recorded suspend and exit requests.
    void suspend();
    void exit(int code);
    bool suspendRequested() const { return suspended_; }
    std::optional<int> exitRequested() const { return exitCode_; }

    // ---- Windows and screen ----
    Screen &screen() { return screen_; }
    void addWindow(const std::shared_ptr<Window> &window);
    const std::vector<std::shared_ptr<Window>> &windows() const { return windows_; }
    Window *keyWindow() const { return key_; }
    void setKeyWindow(Window *window) { key_ = window; }

    // ---- System services (recorded) ----
    bool openURL(const std::string &url, std::function<void(bool)> completion = {});
    bool canOpenURL(const std::string &url) const;
    const std::vector<std::string> &openedURLs() const { return openedURLs_; }
    void openSettings();
    int settingsOpened() const { return settingsOpened_; }
    int beginBackgroundTask(std::string name, std::function<void()> expirationHandler);
    void endBackgroundTask(int identifier);
    size_t runningBackgroundTasks() const { return tasks_.size(); }
    // The names of the running tasks, oldest first.
    std::vector<std::string> runningBackgroundTaskNames() const;
    // Runs the expiration handlers of every running task (the system's time is up); a task ended
    // by an earlier handler is not told.
    void expireBackgroundTasks();
    bool isIdleTimerDisabled() const { return idleTimerDisabled_; }
    void setIdleTimerDisabled(bool on);
    bool isNetworkActivityIndicatorVisible() const { return activityIndicator_; }
    void setNetworkActivityIndicatorVisible(bool on);
    // Every value the indicator was set to, in order (tests).
    const std::vector<bool> &networkActivityIndicatorHistory() const { return activityIndicatorHistory_; }
    int statusBarStyle() const { return statusBarStyle_; }
    void setStatusBarStyle(int style, bool animated = false);
    bool isStatusBarHidden() const { return statusBarHidden_; }
    void setStatusBarHidden(bool hidden) { statusBarHidden_ = hidden; }
    bool isVolumeDisplayShown() const { return volumeDisplay_; }
    void setVolumeDisplayShown(bool on) { volumeDisplay_ = on; }
    double volume() const { return volume_; }
    void setVolume(double v) { volume_ = v; }
    int applicationIconBadgeNumber() const { return badge_; }
    void setApplicationIconBadgeNumber(int n) { badge_ = n; }

    // ---- Keyboard ----
    bool isKeyboardShown() const { return keyboardShown_; }
    void showKeyboard();
    void hideKeyboard();

private:
    void post(const char *name);
    void setState(ApplicationState state);

    std::shared_ptr<ApplicationDelegate> delegate_;
    ApplicationState state_ = ApplicationState::Inactive;
    Screen screen_;
    std::vector<std::shared_ptr<Window>> windows_;
    Window *key_ = nullptr;
    std::vector<std::string> openedURLs_;
    std::vector<std::string> pendingSessions_;
    int sessionCompletions_ = 0;
    int settingsOpened_ = 0;
    struct BackgroundTask {
        std::string name;
        std::function<void()> expirationHandler;
    };
    std::map<int, BackgroundTask> tasks_;
    int nextTask_ = 1;
    bool idleTimerDisabled_ = false;
    bool activityIndicator_ = false;
    std::vector<bool> activityIndicatorHistory_;
    int statusBarStyle_ = 0;
    bool statusBarHidden_ = false;
    bool volumeDisplay_ = true;
    double volume_ = 0.5;
    int badge_ = 0;
    bool keyboardShown_ = false;
    bool suspended_ = false;
    std::optional<int> exitCode_;
};

// The main entry: launches the delegate the factory makes, then serves the main queue until exit()
// is asked; answers the exit code. With PANELRY_DRIVER_SOCKET set, also serves the driver there.
int applicationMain(int argc, char **argv,
                    std::function<std::shared_ptr<ApplicationDelegate>()> makeDelegate);

} // namespace Panelry
