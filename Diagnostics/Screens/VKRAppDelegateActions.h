// What the screens ask of the application's delegate: leaving, returning to the application that
// opened this one, and whether the application may still go to the background.
//
// Invariants: every operation may be called from any thread (implementations hop to the main
// queue where they need it).
#pragma once

#include <Panelry/application.h>

#include <memory>

namespace Diagnostics {

class VKRAppDelegateActions {
public:
    virtual ~VKRAppDelegateActions() = default;
    virtual void exitApplication() = 0;
    virtual void exitApplicationAndReturnToPreviousApp() = 0;
    virtual void allowApplicationBackgrounding(bool allowed) = 0;
};

// The application delegate's actions, or none when the delegate does not implement them.
inline std::shared_ptr<VKRAppDelegateActions> VKRCurrentAppDelegateActions() {
    return std::dynamic_pointer_cast<VKRAppDelegateActions>(Panelry::Application::shared().delegate());
}

} // namespace Diagnostics
