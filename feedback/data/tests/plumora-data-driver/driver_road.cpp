// The driver's steps. Library calls run on the main queue (served by the main-loop thread); this
// thread waits on completions and on the save and stage notices, never on time.
#include "driver_road.h"

#include <PlumoraData/app_bundle.h>
#include <PlumoraData/archive.h>
#include <PlumoraData/attachment_collector.h>
#include <PlumoraData/constants.h>
#include <PlumoraData/data.h>
#include <PlumoraData/form_response.h>
#include <PlumoraData/login_manager.h>
#include <PlumoraData/project.h>
#include <PlumoraData/seed_portal_api.h>
#include <PlumoraData/testing.h>

#include <Stratyx/context.h>

#include <dispatch/queue.h>
#include <foundation/bundle.h>
#include <foundation/device_root.h>
#include <foundation/files.h>
#include <foundation/user_defaults.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <thread>

namespace {

// Carries one run through its steps: configuration, login and refresh, an optional submission,
// then a loop that follows the stored response to its end. Blocks passed to onMain run while the
// caller waits, so they may fill the caller's locals by reference; asynchronous completions come
// back through promises instead. Because the steps block, they must not run on the main queue,
// which has to be served meanwhile. Failures are printed and returned, and the progress lines are
// flushed at once so that a killed run leaves them readable.
template <typename F> void onMain(F &&f) { platform::Queue::performOnMainAndWait(std::forward<F>(f)); }

void say(const std::string &line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// The false result lets a bool step end with "return fail(...)". An empty error prints "no
// answer".
bool fail(const std::string &step, const std::optional<platform::Error> &error) {
    say(step + " failed: " + (error ? error->localizedDescription() : std::string("no answer")));
    return false;
}

// Gives null both when nothing is fetched and when the entity is of another type, so callers test
// the result before use.
std::shared_ptr<PLRFormResponse> findResponse(PLRData &data, int64_t id) {
    std::shared_ptr<PLRFormResponse> response;
    onMain(
        [&] { response = std::dynamic_pointer_cast<PLRFormResponse>(data.fetchEntity("FormResponse", id)); });
    return response;
}

// Bytes gzip cannot shrink, so the archive is as large as asked.
std::string noise(size_t size) {
    // The fixed seed makes the same size give the same bytes in every run.
    std::mt19937 generator(11);
    std::string bytes(size, '\0');
    for (char &c : bytes)
        c = static_cast<char>(generator());
    return bytes;
}

// Counts the notices after which a response's state may have changed: stage notices of the
// controller and saves of any context.
class ChangeCounter {
public:
    explicit ChangeCounter(PLRData &data)
        : stage_(data.notificationCenter().addObserver(PLRFormResponseUploadStatusChangeNotification, nullptr,
                                                       [this](const platform::Notification &) { bump(); })),
          saves_(platform::NotificationCenter::defaultCenter().addObserver(
              Stratyx::kContextDidSaveNotification, nullptr,
              [this](const platform::Notification &) { bump(); })) {}
    // Both callbacks capture this, so they are removed before the mutex and the count are
    // destroyed.
    ~ChangeCounter() {
        stage_.remove();
        saves_.remove();
    }
    uint64_t count() {
        std::lock_guard lock(mutex_);
        return count_;
    }
    // Returns at once if a notice came after seen was read: with seen 4 and a count already at 5,
    // there is no wait. The predicate also absorbs spurious wakeups.
    void waitPast(uint64_t seen) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return count_ != seen; });
    }
    void bump() {
        std::lock_guard lock(mutex_);
        ++count_;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t count_ = 0;
    // Declared last, so the mutex, condition and count exist before an observer can call bump.
    platform::ObserverToken stage_, saves_;
};

} // namespace

bool configureDriver(const DriverSettings &settings) {
    auto &defaults = platform::UserDefaults::standard();
    defaults.setObject(PLREnvironmentKey, platform::Value("development"));
    defaults.setObject(PLRDevelopmentHostKey, platform::Value(settings.portalBase));
    const std::string bundle = platform::device::root() + "/Plumora.bundle";
    // A directory that could not be made shows up as a failed stream below, so this error needs no
    // check of its own.
    std::error_code ignored;
    std::filesystem::create_directories(bundle, ignored);
    std::ofstream deployment(bundle + "/PLRDeployment.plist", std::ios::trunc);
    deployment << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>StagingPortalURL</key><string>"
               << settings.stagingPortal << "</string><key>TestSubmissionsURL</key><string>"
               << settings.submissionsRoot << "</string></dict></plist>";
    // Closing flushes the buffer, so a late write error is seen by the test that follows, before
    // the bundle is put to use.
    deployment.close();
    if (!deployment)
        return false;
    PLRSetApplicationBundle(platform::Bundle::atPath(bundle));
    PlumoraData::testkit::forgetSharedConstants();
    return true;
}

bool logInAndRefresh(PLRData &data, const DriverSettings &settings) {
    std::promise<bool> loggedIn;
    data.loginManager()->loginWithUsername(settings.userName, "ticket",
                                           [&](bool ok, PLRLoginProblems) { loggedIn.set_value(ok); });
    // The login problems are not passed on, so a refused login prints "login failed: no answer".
    if (!loggedIn.get_future().get())
        return fail("login", std::nullopt);
    say("logged in");

    std::promise<void> refreshed;
    auto once = std::make_shared<std::once_flag>();
    // Observing starts before the refresh is asked for; a notice posted in between would otherwise
    // be missed and the wait would not end.
    auto token =
        data.notificationCenter().addObserver(PLRLocalDataDidChangeNotification, nullptr, [&](const auto &) {
            // The notice may come more than once, and a second set_value on the same promise would
            // throw.
            std::call_once(*once, [&] { refreshed.set_value(); });
        });
    data.refreshProjects();
    refreshed.get_future().wait();
    token.remove();

    std::vector<std::shared_ptr<PLRProject>> projects;
    onMain([&] { projects = data.projects().value_or(std::vector<std::shared_ptr<PLRProject>>{}); });
    for (const auto &project : projects) {
        // Projects are taken one after another, each with its own promise, and the first error
        // ends the step.
        std::promise<std::optional<platform::Error>> details;
        onMain([&] {
            data.refreshProjectDetailsForProject(project,
                                                 [&](const auto &, const auto &e) { details.set_value(e); });
        });
        if (auto e = details.get_future().get())
            return fail("details", e);
    }
    say("refreshed " + std::to_string(projects.size()) + " projects");
    return true;
}

bool submitWithFiles(PLRData &data, const DriverSettings &settings) {
    auto response = findResponse(data, settings.responseID);
    if (!response)
        return fail("response " + std::to_string(settings.responseID), std::nullopt);
    // The requirements are main-queue records, read there as the collector makes its rows.
    size_t required = 0;
    std::shared_ptr<PLRAttachmentCollector> collector;
    onMain([&] {
        auto requirements = response->fileRequirements();
        required = requirements.size();
        collector = PLRAttachmentCollector::initWithRequirements(requirements);
    });
    // Checked here because the folder's path is dereferenced further down.
    if (!collector->submissionDir())
        return fail("attachments", std::nullopt);

    std::vector<PLRAttachmentRef> rows;
    onMain([&] { rows = collector->attachments(); });
    size_t gathered = 0;
    for (const auto &row : rows) {
        if (row->attachmentType != PLRAttachmentType::OnDevice)
            continue;
        // A row must finish before the next one starts. A row that ends ungathered does not fail
        // the step; it only lowers the printed count.
        std::promise<void> done;
        onMain([&] {
            collector->gatherFilesForAttachment(row, platform::Value::dictionary(),
                                                [&] { done.set_value(); });
        });
        done.get_future().wait();
        onMain([&] { gathered += row->gatherState == PLRGatherState::Gathered ? 1 : 0; });
    }
    const std::string folder = *collector->submissionDir()->filePath();
    // Written after gathering but before the submission begins, so the file is in the folder by
    // the time that folder is submitted.
    if (settings.noiseBytes > 0 &&
        !platform::files::writeAtomically(folder + "/noise.bin", noise(settings.noiseBytes)).ok())
        return fail("noise", std::nullopt);
    say("gathered " + std::to_string(gathered) + " of " + std::to_string(required) + " requirements");
    // Printed before the submission starts, so a test that kills the run during packing already
    // knows the path.
    say("archive " + PLRArchive::archivePathOfFolder(folder));

    std::promise<std::optional<platform::Error>> submitted;
    onMain([&] {
        data.beginSubmissionForFormResponse(response, collector,
                                            [&](const auto &e) { submitted.set_value(e); });
    });
    if (auto e = submitted.get_future().get())
        return fail("submission", e);
    say("submitted");
    return true;
}

void waitToBeKilledAfterTheUpload(PLRData &data) {
    auto session = data.api()->backgroundClient()->session();
    for (;;) {
        auto tasks = session->unfinishedTasks().uploadTasks;
        // An empty list does not count as ended, since the upload may not have been created yet.
        // With two tasks, one Completed and one not, the loop also goes on.
        bool ended = !tasks.empty();
        for (const auto &task : tasks)
            ended = ended && task->state() == platform::net::URLSessionTaskState::Completed;
        if (ended)
            break;
        std::this_thread::yield(); // nothing is delivered while held, so there is no event to wait on
    }
    say("upload ended");
    // The temporary promise lives until the end of this statement and is never fulfilled, so the
    // wait does not return.
    std::promise<void>().get_future().wait();
    std::abort();
}

void holdPackingWhenAsked(const DriverSettings &settings) {
    if (settings.holdPackingAt == 0)
        return;
    // The callback never returns, which blocks the thread that calls it. It has to be registered
    // before packing starts.
    PlumoraData::testkit::onArchiveOutputPassing(settings.holdPackingAt, [] {
        say("packing held");
        std::promise<void>().get_future().wait(); // until killed
    });
}

int followUntilSettled(PLRData &data, const DriverSettings &settings) {
    // Created before the first look at the response, so changes from then on are counted.
    ChangeCounter changes(data);
    auto response = findResponse(data, settings.responseID);
    if (!response) {
        fail("response " + std::to_string(settings.responseID), std::nullopt);
        return 1;
    }
    bool resumed = false;
    std::optional<uint64_t> shown;
    for (;;) {
        // Must be read before the state. A change during or after the look then moves the count
        // past seen, and waitPast returns instead of sleeping through it.
        const uint64_t seen = changes.count();
        uint64_t stage = 0;
        bool completed = false, recorded = false;
        // One block reads all three values, so no other main-queue work can run between them.
        onMain([&] {
            stage = response->localSubmissionStage();
            completed = response->isCompleted();
            recorded = response->object("uploadTask") != nullptr;
        });
        const bool firstLook = !shown.has_value();
        // An empty optional differs from every number, so the first stage is always printed, even
        // 0.
        if (stage != shown) {
            say("stage " + std::to_string(stage));
            shown = stage;
        }
        // The stage alone does not prove the end: the response must also be completed and its
        // uploadTask object gone.
        if (stage == PLRSubmissionStageNone && completed && !recorded) {
            say("completed");
            return 0;
        }
        // Archived counts as left behind only on the first look; seen later, it is a stage this
        // run is passing through. Emptying shown after a resume makes firstLook true again, and
        // the resumed test stops a second request.
        const bool leftWhilePacking = stage == PLRSubmissionStageArchived && firstLook && !resumed;
        if (stage == PLRSubmissionStageFailed || stage == PLRSubmissionStageCompletionFailed ||
            (leftWhilePacking && settings.resume)) {
            // Without the resume setting the first failed stage ends the run with 2; with it, the
            // second does. A stage 3 still there after "not resumed" therefore returns 2 on the
            // next pass.
            if (!settings.resume || resumed) {
                say("stopped at stage " + std::to_string(stage));
                return 2;
            }
            resumed = true;
            std::promise<bool> restarted;
            onMain([&] {
                data.resumeBackgroundUploadOfFormResponse(response, [&](bool r) { restarted.set_value(r); });
            });
            say(restarted.get_future().get() ? "resumed" : "not resumed");
            // Forgetting the shown stage prints it again after the resume, even if unchanged. The
            // loop then looks again at once rather than waiting for a notice that may already have
            // passed.
            shown.reset();
            continue;
        }
        changes.waitPast(seen);
    }
}
