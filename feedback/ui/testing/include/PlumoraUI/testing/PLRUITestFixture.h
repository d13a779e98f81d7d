// The screens against the portal stand-in: the test environment (a fresh device root, the real
// clock, a log capture; the toolkit and the data layer reset when it ends), the stand-in in the
// development environment, a data controller installed as the shared one, the application's
// images, a key window, and the test thread as the main thread (it pumps the main queue while it
// waits).
// Tests wait on conditions, never on time; the time-out only turns a hang into a failure.
#pragma once

#include <PlumoraUI/testing/PLRScreenTest.h>
#include <PlumoraUI/testing/PLRTestImages.h>

#include <PlumoraData/constants.h>
#include <PlumoraData/data.h>
#include <PlumoraData/login_manager.h>
#include <PlumoraData/project.h>
#include <PlumoraData/testing/development_portal.h>

#include <testing/portal/portal_standin.h>

#include <Panelry/application.h>
#include <Panelry/driver.h>

#include <dispatch/queue.h>
#include <foundation/user_defaults.h>
#include <net/cookies.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace plr_ui_test {

class PLRUIFixture : public ScreenTest {
protected:
    void SetUp() override {
        portal = plr_test::startDevelopmentPortal();
        useApplicationImages();
        data = PLRData::make();
        PLRData::setSharedInstanceForTesting(data);
        window = std::make_shared<Panelry::Window>(Panelry::Application::shared().screen().bounds());
        Panelry::Application::shared().addWindow(window);
    }
    void TearDown() override {
        platform::Queue::runUntilIdle();
        if (window)
            window->setRootViewController(nullptr);
        window.reset();
        PLRData::setSharedInstanceForTesting(nullptr);
        // Work the controller queued on its private context ends before the test does.
        if (data)
            data->privateQueueContext()->performAndWait([] {});
        platform::Queue::runUntilIdle();
        data.reset();
        portal.reset();
        platform::Queue::runUntilIdle();
        platform::net::HTTPCookieStorage::sharedHTTPCookieStorage().removeAllCookies();
        PLRSetApplicationBundle(nullptr);
    }

    // Pumps the main queue until `done` holds; false after a generous time-out (a hang, not a race).
    // `done` should read state that main-queue work sets; the short slices only bound how late a
    // change made elsewhere is seen.
    static bool waitUntil(const std::function<bool()> &done) {
        for (int slice = 0; slice < 3000; ++slice)
            if (platform::Queue::runUntil(done, std::chrono::milliseconds(20)))
                return true;
        return false;
    }
    // Shows `root` as the key window's root view controller and lets its appearance finish.
    void show(const Panelry::ViewControllerRef &root) {
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        driver.pump();
    }

    void signIn() {
        bool done = false, ok = false;
        data->loginManager()->loginWithUsername(portal->participant().userName, "ticket",
                                                [&](bool success, PLRLoginProblems) {
                                                    platform::Queue::main()->async([&, success] {
                                                        ok = success;
                                                        done = true;
                                                    });
                                                });
        ASSERT_TRUE(waitUntil([&] { return done; }));
        ASSERT_TRUE(ok);
    }
    // Signs in and mirrors the participant's projects into the store.
    void signInAndRefresh() {
        signIn();
        int changes = 0;
        auto token = data->notificationCenter().addObserver(
            PLRLocalDataDidChangeNotification, nullptr, [&](const platform::Notification &) { ++changes; },
            platform::Queue::main());
        data->refreshProjects();
        ASSERT_TRUE(waitUntil([&] { return changes > 0; }));
    }
    std::shared_ptr<PLRProject> project(int64_t remoteID) {
        return std::dynamic_pointer_cast<PLRProject>(data->fetchEntity("Project", remoteID));
    }

    // Shows a plain screen and presents `controller` over it, unanimated, as the screen whose segue
    // shows it would; answers the plain screen.
    std::shared_ptr<Panelry::ViewController>
    presentOverPlainScreen(const Panelry::ViewControllerRef &controller) {
        auto presenter = std::make_shared<Panelry::ViewController>();
        show(presenter);
        presenter->presentViewController(controller, false);
        driver.pump();
        return presenter;
    }

    // Fetches a project's details (forms, responses, announcements) into the store.
    void loadProjectDetails(int64_t projectID) {
        bool done = false;
        data->refreshProjectDetailsForProject(project(projectID), [&](const auto &, const auto &) {
            platform::Queue::main()->async([&] { done = true; });
        });
        ASSERT_TRUE(waitUntil([&] { return done; }));
    }

    std::unique_ptr<testing_portal::PortalStandin> portal;
    std::shared_ptr<PLRData> data;
    std::shared_ptr<Panelry::Window> window;
    Panelry::Driver driver;
};

} // namespace plr_ui_test
