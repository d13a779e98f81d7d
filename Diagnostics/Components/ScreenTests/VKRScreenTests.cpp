/*
 * Connects three touch tests to their screens and lists the factories that turn a test ID into an
 * operation. A run gives showScreen a maker instead of a finished screen, so the controller is
 * built inside the block that showScreen puts on the main queue.
 */
#include "VKRScreenTests.h"

#include "VKRDisplayTest.h"
#include "VKRDisplayViewController.h"

#include "VKRTouchAccuracyViewController.h"
#include "VKRTouchResponseViewController.h"
#include "VKRUnexpectedTouchViewController.h"

#include <VKRDevice.h>

namespace Diagnostics {

namespace {

// The screen is made for the device's current test (the manager has made it this operation).
template <typename Screen> void showScreenOf(VKRTestViewOperation &operation, auto showScreen) {
    auto self = std::static_pointer_cast<VKRTestViewOperation>(operation.shared_from_this());
    showScreen([self]() -> std::shared_ptr<VKRTestViewController> {
        // Looked up when the maker runs, not when run was called. The screen works on the device's
        // current test, or on this operation when there is none, but its delegate is this
        // operation either way.
        auto device = self->device();
        auto current = device ? device->currentTest() : nullptr;
        return Screen::make(current ? current : self, true,
                            std::static_pointer_cast<VKRTestViewControllerDelegate>(self));
    });
}

} // namespace

void VKRTouchResponseTest::run() {
    showScreenOf<VKRTouchResponseViewController>(*this, [this](auto make) { showScreen(make); });
}

void VKRTouchAccuracyTest::run() {
    showScreenOf<VKRTouchAccuracyViewController>(*this, [this](auto make) { showScreen(make); });
}

void VKRUnexpectedTouchTest::run() {
    showScreenOf<VKRUnexpectedTouchViewController>(*this, [this](auto make) { showScreen(make); });
}

const std::map<int64_t, std::function<std::shared_ptr<VKRTestOperation>()>> &VKRScreenTestFactories() {
    // Built on the first call and kept, so the returned reference stays valid; each factory call
    // makes a new operation.
    static const std::map<int64_t, std::function<std::shared_ptr<VKRTestOperation>()>> kFactories = {
        {kVKRTouchResponseTestID, [] { return std::make_shared<VKRTouchResponseTest>(); }},
        {kVKRTouchAccuracyTestID, [] { return std::make_shared<VKRTouchAccuracyTest>(); }},
        {kVKRUnexpectedTouchTestID, [] { return std::make_shared<VKRUnexpectedTouchTest>(); }},
        {kVKRDisplayTestID, [] { return std::make_shared<VKRDisplayTest>(); }},
    };
    return kFactories;
}

} // namespace Diagnostics
