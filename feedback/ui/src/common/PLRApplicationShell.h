// What screens ask of the application delegate: opening the editor for a form or a response, a
// simple alert, and putting the root split view back to its starting screens. The delegate of the
// application object answers it; tests install a recording one.
#pragma once

#include <memory>
#include <string>

class PLRBugForm;
class PLRFormResponse;

class PLRApplicationShell {
public:
    virtual ~PLRApplicationShell() = default;
    virtual void beginFeedbackWithBugForm(const std::shared_ptr<PLRBugForm> &form) = 0;
    virtual void beginFeedbackWithFormResponse(const std::shared_ptr<PLRFormResponse> &response) = 0;
    virtual void showSimpleAlertWithErrorTitle(const std::string &title, const std::string &message) = 0;
    // The root split view's resetViewControllers.
    virtual void resetRootViewControllers() = 0;

    // The application object's delegate, when it is a shell.
    static std::shared_ptr<PLRApplicationShell> current();
};
