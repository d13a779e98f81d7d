// The data controller against the portal stand-in in the development environment: the test
// environment, the stand-in, a controller made for the test and the main queue served on the
// main-loop thread. Tests wait on completions and notices, never on time.
#pragma once

#include <PlumoraData/bug_form.h>
#include <PlumoraData/constants.h>
#include <PlumoraData/data.h>
#include <PlumoraData/form_response.h>
#include <PlumoraData/project.h>

#include <PlumoraData/testing/development_portal.h>
#include <PlumoraData/testing/environment_test.h>

#include <testing/portal/portal_standin.h>

#include <dispatch/queue.h>
#include <foundation/user_defaults.h>
#include <net/cookies.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace plr_test {

// Counts one notice on the controller's own centre.
class NoticeWait {
public:
    NoticeWait(platform::NotificationCenter &center, const char *name)
        : token_(center.addObserver(name, nullptr, [this](const platform::Notification &) {
              std::lock_guard lock(mutex_);
              ++count_;
              changed_.notify_all();
          })) {}
    void waitFor(int n) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return count_ >= n; });
    }
    int count() {
        std::lock_guard lock(mutex_);
        return count_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
    platform::ObserverToken token_;
};

class DataPortalFixture : public EnvironmentTest {
protected:
    void SetUp() override {
        portal = plr_test::startDevelopmentPortal();
        platform::Queue::startMainLoopThread();
        data = PLRData::make();
    }
    void TearDown() override {
        data.reset();
        portal.reset();
        platform::Queue::stopMainLoopThread();
        platform::net::HTTPCookieStorage::sharedHTTPCookieStorage().removeAllCookies();
    }

    void signIn() {
        std::promise<bool> done;
        data->loginManager()->loginWithUsername(portal->participant().userName, "ticket",
                                                [&](bool ok, PLRLoginProblems) { done.set_value(ok); });
        ASSERT_TRUE(done.get_future().get());
        ASSERT_TRUE(data->currentUser());
    }
    // A refresh that fails: it ends with the failure notice, posted by the controller once the
    // refresh is over, carrying the error. The error's value form is returned.
    platform::Value refreshAndWaitForFailure() {
        std::promise<platform::Value> failed;
        auto token = data->notificationCenter().addObserver(
            PLRProjectsRefreshDidFailNotification, nullptr, [&](const platform::Notification &n) {
                EXPECT_EQ(n.object, data.get());
                EXPECT_FALSE(data->isRefreshingProjects());
                const platform::Value *error = n.userInfo.find(PLRProjectsRefreshErrorKey);
                failed.set_value(error ? *error : platform::Value());
            });
        data->refreshProjects();
        auto error = failed.get_future().get();
        token.remove();
        EXPECT_TRUE(platform::Error::fromValue(error)) << "the notice carries the error";
        return error;
    }
    template <typename F> static void onMain(F &&f) {
        platform::Queue::performOnMainAndWait(std::forward<F>(f));
    }
    static std::optional<platform::Error> waitError(std::promise<std::optional<platform::Error>> &p) {
        return p.get_future().get();
    }
    PLRData::ErrorCompletion errorInto(std::promise<std::optional<platform::Error>> &p) {
        return [&p](const std::optional<platform::Error> &e) { p.set_value(e); };
    }
    size_t storedProjects() {
        size_t n = 0;
        data->privateQueueContext()->performAndWait([&] {
            n = data->privateQueueContext()
                    ->countForFetchRequest(Stratyx::FetchRequest("Project"))
                    .valueOr(0);
        });
        return n;
    }

    // Waits, on the stage notices, until the response is at `stage` and its completed flag is
    // `completed`.
    void waitForStage(const std::shared_ptr<PLRFormResponse> &response, uint64_t stage,
                      bool completed = false) {
        NoticeWait changes(data->notificationCenter(), PLRFormResponseUploadStatusChangeNotification);
        for (;;) {
            const int seen = changes.count();
            bool there = false;
            onMain([&] {
                there = response->localSubmissionStage() == stage && response->isCompleted() == completed;
            });
            if (there)
                return;
            changes.waitFor(seen + 1);
        }
    }

    void signInAndRefresh() {
        signIn();
        NoticeWait changed(data->notificationCenter(), PLRLocalDataDidChangeNotification);
        data->refreshProjects();
        changed.waitFor(1);
    }
    // Signs in, refreshes, fetches project 101's details and starts a response on its bug form.
    // Fetches a project's details and waits for their import.
    std::shared_ptr<PLRProject> refreshProjectDetails(int64_t projectID) {
        std::shared_ptr<PLRProject> project;
        onMain([&] {
            project = std::dynamic_pointer_cast<PLRProject>(data->fetchEntity("Project", projectID));
        });
        std::promise<void> details;
        onMain([&] {
            data->refreshProjectDetailsForProject(project,
                                                  [&](const auto &, const auto &) { details.set_value(); });
        });
        details.get_future().get();
        return project;
    }
    std::shared_ptr<PLRFormResponse> startResponse() {
        signInAndRefresh();
        auto project = refreshProjectDetails(101);
        std::promise<std::shared_ptr<PLRFormResponse>> started;
        onMain([&] {
            data->newFormResponseForBugForm(project->activeBugFormWithType(0),
                                            [&](const auto &r, const auto &) { started.set_value(r); });
        });
        return started.get_future().get();
    }

    std::unique_ptr<testing_portal::PortalStandin> portal;
    std::shared_ptr<PLRData> data;
};

} // namespace plr_test
