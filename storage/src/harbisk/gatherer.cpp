// One run of the statistics task (see gatherer.h).
#include <Harbisk/gatherer.h>

#include <Harbisk/fsinfo_steps.h>

#include <Tallyhold/analytics.h>
#include <Tessivo/device_property.h>
#include <datavolume/fsinfo.h>
#include <datavolume/statistics.h>

#include <dispatch/queue.h>
#include <foundation/format.h>
#include <foundation/log.h>
#include <xpc/notify.h>

#include <cerrno>
#include <csignal>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace Harbisk {

using namespace platform;
namespace notify = platform::xpc::notify;

namespace {

// Collects the data volume's metrics and hands each one to the analytics client. The volume totals
// are read first on the calling thread; a worker thread then takes the histogram steps in table
// order for as long as the watched state stays non-zero. The run state is shared by the gatherer,
// the worker and the notification callback, which clears the running flag from a queue of its own.
// Whatever was gathered before a stop is still reported.
constexpr const char *kSender = "Harbisk";

// The thread the last SIGUSR1 reached (recorded by the handler; read once its request returned).
std::atomic<uint32_t> gSignalledThread{0};

void onUserSignal(int) { gSignalledThread.store(static_cast<uint32_t>(::syscall(SYS_gettid))); }

void installSignalHandler() {
    struct sigaction action {};
    action.sa_handler = onUserSignal; // no SA_RESTART: a blocked request ends with EINTR
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGUSR1, &action, nullptr);
}

// Asks the volume; the answer or the errno.
int request(uint32_t type, datavolume::FSInfoRecord &answer) {
    // The same record carries the request in and the answer out, so it must be built anew for each
    // call.
    answer = datavolume::fsinfoRequest(type);
    int err = datavolume::fsctl(kVolumePath, datavolume::kHFSFSInfoControl, answer.data());
    if (err == EINTR)
        log::toSystemLog(log::Level::Notice, kSender,
                         format("SIGUSR1 received by TID(%u)\n", gSignalledThread.load()));
    return err;
}

} // namespace

std::string stateNotificationName() {
    auto deviceClass = Tessivo::deviceProperty("DeviceClass");
    return deviceClass && deviceClass->textOr() == "Lumbrel" ? kBackgroundStateNotification
                                                             : kLockStateNotification;
}

namespace {

// Each early return leaves the metrics stored so far in place, so a volume that answers only the
// counts still reports files and directories.
void volumeMetrics(Metrics &metrics) {
    auto counts = datavolume::counts();
    if (!counts.ok())
        return;
    metrics[metricKey("FilesCount")] = roundToSignificantDigits(counts->files, 3);
    metrics[metricKey("DirectoriesCount")] = roundToSignificantDigits(counts->folders, 3);
    auto stats = datavolume::statistics();
    datavolume::FSInfoRecord blocks;
    if (!stats.ok() || request(1, blocks) != 0)
        return;
    uint64_t metadata = 0;
    for (size_t i = 0; i < 5; ++i)
        metadata += datavolume::fsinfoCounter(blocks, i);
    // Blocks times block size gives bytes, and the shift by 20 makes them whole mebibytes: 51200
    // blocks of 4096 bytes become 200.
    metrics[metricKey("MetadataMB")] = roundToSignificantDigits((metadata * stats->blockSize) >> 20, 2);
    metrics[metricKey("TotalSize")] = static_cast<int64_t>((stats->totalBlocks * stats->blockSize) >> 20);
    metrics[metricKey("TotalFreeSize")] = static_cast<int64_t>((stats->freeBlocks * stats->blockSize) >> 20);
}

// Acts only on a state that reads as 0, and only once per run: the exchange makes later
// notifications return early until gather() clears the flag.
void stateChanged(Gatherer::RunState &run, int token) {
    uint64_t state = 0;
    if (notify::getState(token, &state) != notify::NOTIFY_STATUS_OK || state != 0 ||
        run.aborted.exchange(true))
        return;
    run.running = false;
    std::lock_guard lock(run.workerMutex);
    if (run.worker)
        ::pthread_kill(*run.worker, SIGUSR1);
}

void work(const std::shared_ptr<Gatherer::RunState> &run, Metrics &metrics) {
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
    {
        std::lock_guard lock(run->workerMutex);
        run->worker = ::pthread_self();
    }
    installSignalHandler();
    QueueRef queue = Queue::serial(kWorkerQueueLabel);
    // Must be set before the registration; set afterwards, it could overwrite a stop the callback
    // had just made.
    run->running = true;
    int token = 0;
    bool registered = notify::registerDispatch(stateNotificationName(), &token, queue, [run](int t) {
                          stateChanged(*run, t);
                      }) == notify::NOTIFY_STATUS_OK;
    uint64_t state = 0;
    // A notification tells only of changes, so a state that is already 0 has to be read here.
    // Without a registration or a readable state no step is taken at all.
    if (!registered || notify::getState(token, &state) != notify::NOTIFY_STATUS_OK || state == 0)
        run->running = false;
    for (const auto &step : histogramSteps()) {
        if (!run->running)
            break;
        datavolume::FSInfoRecord answer;
        if (request(step.type, answer) == 0)
            takeStep(step, answer, metrics);
    }
    if (registered)
        (void)notify::cancel(token);
    queue->sync([] {}); // a state change already queued runs while this thread can still take it
    std::lock_guard lock(run->workerMutex);
    // Cleared under the mutex before the thread ends, so that stateChanged() cannot signal a
    // thread that no longer exists.
    run->worker.reset();
}

} // namespace

Gatherer::Gatherer() : state_(std::make_shared<RunState>()) {}

Metrics Gatherer::gather() {
    Metrics metrics;
    volumeMetrics(metrics);
    state_->aborted = false;
    {
        std::lock_guard lock(state_->workerMutex);
        state_->worker.reset();
    }
    // The worker writes to the local metrics by reference, which holds only because join() comes
    // before the return.
    std::thread worker([run = state_, &metrics] { work(run, metrics); });
    worker.join();
    return metrics;
}

void reportMetrics(const Metrics &metrics) {
    for (const auto &[key, value] : metrics)
        if (auto set = TYDClientSetValueForScalarKey(key, value); !set.ok())
            log::toSystemLog(log::Level::Error, kSender,
                             "cannot report " + key + ": " + set.error().description());
}

void runActivity(const xpc::ActivityRef &activity) {
    // The activity handler is also called for states other than Run; those gather nothing.
    if (activity->state() != xpc::ActivityState::Run)
        return;
    Gatherer gatherer;
    reportMetrics(gatherer.gather());
}

} // namespace Harbisk
