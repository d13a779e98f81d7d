/*
 * Checks the list of image names, has the asset manager turn each into a file, and passes the
 * files to a closure that builds the screen. Both failure paths end through endWithStatus, which
 * does nothing once the test has finished.
 */
#include "VKRDisplayTest.h"

#include "VKRDisplayViewController.h"

#include <VKRAssetManager.h>
#include <VKRDevice.h>
#include <VKRLogging.h>

#include <optional>
#include <vector>

namespace Diagnostics {

namespace {

// The asset names, or none when they are missing, empty, too many or not all texts.
std::optional<std::vector<std::string>> imageNames(const platform::Value &names) {
    const auto *list = names.asArray();
    if (!list || list->empty() || list->size() > kVKRMaximumTestImages)
        return std::nullopt;
    std::vector<std::string> out;
    for (const auto &name : *list) {
        if (!name.isText())
            return std::nullopt;
        out.push_back(*name.asText());
    }
    return out;
}

} // namespace

void VKRDisplayTest::endWithStatus(int status) {
    if (isViewTestFinished())
        return;
    dovrelResults()->setTestStatus(platform::Value(status));
    endTest();
}

void VKRDisplayTest::run() {
    auto names = imageNames(parameters()["testImages"]);
    if (!names) {
        // Without a first page there is nothing to show.
        VKRLogf(kVKRLogError, "[ERROR] - Display Pattern Tool: Parameter not found.");
        // The data goes in before the status, because endWithStatus ends the test. It needs its
        // own check, as the one in endWithStatus comes too late to protect it.
        if (!isViewTestFinished())
            dovrelResults()->setData(platform::Value::dictionary());
        endWithStatus(-1);
        return;
    }
    auto device = this->device();
    const std::string deviceID = device ? device->deviceID().value_or("") : "";
    std::vector<platform::URL> images;
    for (const auto &name : *names) {
        // Asked before each fetch, so a test that finishes midway fetches no further images.
        if (isViewTestFinished())
            return;
        std::optional<platform::Error> error;
        auto url = VKRAssetManager::sharedInstance().fileURLForAssetName(name, deviceID, &error);
        if (!url) {
            VKRLogf(kVKRLogError, "Failed to download asset for Display Pattern Tool: %@",
                    error.value_or(platform::Error::make(VKRAssetErrorDomain, 0, "no file")));
            endWithStatus(-2);
            return;
        }
        images.push_back(*url);
    }
    auto self = std::static_pointer_cast<VKRTestViewOperation>(shared_from_this());
    // The closure owns the operation and a copy of the file list, so it does not depend on run()
    // still being active.
    showScreen([self, images]() -> std::shared_ptr<VKRTestViewController> {
        auto owner = self->device();
        auto current = owner ? owner->currentTest() : nullptr;
        // The device's current test is preferred and this operation is the fallback. The result is
        // null when the screen rejects its parameters.
        return VKRDisplayViewController::make(current ? current : self, true, images,
                                              std::static_pointer_cast<VKRTestViewControllerDelegate>(self));
    });
}

} // namespace Diagnostics
