// xpclaunch: listens on every service of the configurations in "<root>/etc/xpc/services", starts a
// program at load ("runAtLoad"), at the first connection, matching launch event or due activity with
// its listening sockets handed over,
// starts it again when a client comes after it ended (or at once when it is kept alive), and hosts the
// notification broker. SIGTERM asks every program to end over its check-in socket and kills what still runs
// 20 s later.
#include "activity_schedule.h"
#include "job.h"

#include <xpc/event_stream.h>
#include <xpc/notification_broker.h>

#include <foundation/clock.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace platform;
using namespace xpclaunch;

namespace {

struct Posted {
    bool distributed;
    std::string name;
};

std::mutex gPostedMutex;
std::deque<Posted> gPosted;
int gWake = -1;

std::unique_ptr<ActivitySchedule> gSchedule;

void start(Job &job) {
    if (auto started = job.start(gSchedule->plan(job.config().activities)); !started.ok())
        std::fprintf(stderr, "xpclaunch: cannot start %s: %s\n", job.config().name.c_str(),
                     started.error().localizedDescription().c_str());
}

void startDueActivities(std::vector<std::unique_ptr<Job>> &jobs) {
    Date now = Clock::now();
    MonotonicTime monotonic = Clock::monotonic();
    for (auto &job : jobs)
        if (!job->running() && !job->held(monotonic) && gSchedule->takeDue(job->config().activities, now))
            start(*job);
}

// A program kept alive watches events no client sends (it must be there before any client), so it
// runs again after every exit; a crash loop is still held, and the poll's period paces the retries.
void startKeptAlive(std::vector<std::unique_ptr<Job>> &jobs) {
    MonotonicTime monotonic = Clock::monotonic();
    for (auto &job : jobs)
        if (job->config().keepAlive && !job->running() && !job->held(monotonic))
            start(*job);
}

void deliverPosts(std::vector<std::unique_ptr<Job>> &jobs) {
    std::deque<Posted> posted;
    {
        std::lock_guard lock(gPostedMutex);
        posted.swap(gPosted);
    }
    for (const auto &post : posted) {
        const char *stream = post.distributed ? xpc::kDistributedMatchingStream : xpc::kNotifyMatchingStream;
        for (auto &job : jobs) {
            const auto *events = job->config().events[stream].asDictionary();
            if (!events)
                continue;
            for (const auto &[eventName, descriptor] : *events) {
                if (descriptor["Notification"].textOr() != post.name)
                    continue;
                start(*job);
                job->tell(Value::dictionary(
                    {{"event", stream}, {"eventName", eventName}, {"descriptor", descriptor}}));
            }
        }
    }
}

void reap(std::vector<std::unique_ptr<Job>> &jobs) {
    for (;;) {
        int status = 0;
        pid_t pid = ::waitpid(-1, &status, WNOHANG);
        if (pid <= 0)
            return;
        for (auto &job : jobs)
            if (job->pid() == pid)
                job->exited(status);
    }
}

bool anyRunning(const std::vector<std::unique_ptr<Job>> &jobs) {
    for (const auto &job : jobs)
        if (job->running())
            return true;
    return false;
}

void terminateAll(std::vector<std::unique_ptr<Job>> &jobs, int signals) {
    for (auto &job : jobs)
        job->tell(Value::dictionary({{"request", "terminate"}}));
    // The grace is real time: a device clock that stands still (a test done moving it) would
    // otherwise keep the launcher waiting for ever on a job that does not end.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (anyRunning(jobs) && std::chrono::steady_clock::now() < deadline) {
        pollfd p{signals, POLLIN, 0};
        ::poll(&p, 1, 100);
        signalfd_siginfo info;
        while (::read(signals, &info, sizeof(info)) == sizeof(info)) {
        }
        reap(jobs);
    }
    for (auto &job : jobs)
        if (job->running())
            ::kill(job->pid(), SIGKILL);
    reap(jobs);
}

} // namespace

int main() {
    const char *rootEnv = std::getenv("DEVICE_ROOT");
    if (!rootEnv || !*rootEnv) {
        std::fprintf(stderr, "xpclaunch: DEVICE_ROOT is not set\n");
        return 2;
    }
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGCHLD);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGINT);
    // Blocked before any thread starts, so every thread leaves these to the signalfd.
    pthread_sigmask(SIG_BLOCK, &mask, nullptr);
    int signals = ::signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);
    gWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

    gSchedule = std::make_unique<ActivitySchedule>(Clock::now());
    std::vector<std::unique_ptr<Job>> jobs;
    for (auto &config : readJobConfigs()) {
        auto job = std::make_unique<Job>(std::move(config));
        if (auto listening = job->listen(); !listening.ok()) {
            std::fprintf(stderr, "xpclaunch: %s: %s\n", job->config().name.c_str(),
                         listening.error().localizedDescription().c_str());
            continue;
        }
        jobs.push_back(std::move(job));
    }
    auto broker = xpc::NotificationBroker::start([](bool distributed, const std::string &name) {
        {
            std::lock_guard lock(gPostedMutex);
            gPosted.push_back({distributed, name});
        }
        uint64_t one = 1;
        (void)!::write(gWake, &one, sizeof(one));
    });
    if (!broker.ok())
        std::fprintf(stderr, "xpclaunch: no notification broker: %s\n",
                     broker.error().localizedDescription().c_str());
    // Started only now: a program that connects to another one's service at once finds it bound.
    for (auto &job : jobs)
        if (job->config().runAtLoad)
            start(*job);
    std::fprintf(stderr, "xpclaunch: ready with %zu programs\n", jobs.size());

    for (;;) {
        std::vector<pollfd> fds{{signals, POLLIN, 0}, {gWake, POLLIN, 0}};
        std::vector<Job *> owners{nullptr, nullptr};
        MonotonicTime now = Clock::monotonic();
        for (auto &job : jobs) {
            if (job->running() || job->held(now))
                continue;
            for (const auto &socket : job->sockets()) {
                fds.push_back({socket.get(), POLLIN, 0});
                owners.push_back(job.get());
            }
        }
        if (::poll(fds.data(), fds.size(), 200) < 0 && errno != EINTR)
            return 1;
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info;
            bool terminate = false;
            while (::read(signals, &info, sizeof(info)) == sizeof(info))
                terminate = terminate || info.ssi_signo == SIGTERM || info.ssi_signo == SIGINT;
            reap(jobs);
            if (terminate) {
                terminateAll(jobs, signals);
                return 0;
            }
        }
        if (fds[1].revents & POLLIN) {
            uint64_t count;
            (void)!::read(gWake, &count, sizeof(count));
            deliverPosts(jobs);
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN) || owners[i]->running())
                continue;
            start(*owners[i]);
        }
        startKeptAlive(jobs);
        startDueActivities(jobs);
    }
}
