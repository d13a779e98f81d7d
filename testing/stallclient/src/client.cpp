/*
 * Shares a page of memory with the hang tracer and stamps it from the main run loop, so a stalled
 * loop shows as a time that stops moving. start() sets up the page, its first stamp, the
 * connection and the observer, then checks in. After that the observer drives observed(), which
 * restamps the words and repeats checkIn() when one is due. The words are accessed atomically
 * because another process may read them at the same time.
 */
#include <StallClient/client.h>

#include <xpc/message.h>

#include <foundation/clock.h>

#include <atomic>

namespace stallclient {

namespace {
constexpr const char *kService = "com.corvane.stallmond";
constexpr uint64_t kKeepAliveTicks = 12000000; // 0.5 s at 24 MHz
} // namespace

platform::Result<std::unique_ptr<StallClient>> StallClient::start(std::string name) {
    PLATFORM_TRY_ASSIGN(auto memory, platform::xpc::SharedMemory::create(4096));
    std::unique_ptr<StallClient> client(new StallClient());
    client->name_ = std::move(name);
    client->memory_ = std::make_unique<platform::xpc::SharedMemory>(std::move(memory));
    client->mapping_ = client->memory_->map(4096, true);
    if (!client->mapping_.address())
        return platform::Error::make("StallClient", 1, "cannot map the run-loop memory");
    auto *words = static_cast<uint64_t *>(client->mapping_.address());
    // Stamped before checkIn() hands the page over, so the receiver finds a current time in it.
    std::atomic_ref<uint64_t>(words[0]).store(platform::Clock::absoluteTime());
    client->connection_ = platform::xpc::Connection::create(kService);
    client->connection_->setEventHandler([](const platform::xpc::Event &) {});
    client->connection_->resume();
    // Moving the unique_ptr out to the caller leaves the object where it is, so this pointer holds
    // until the destructor invalidates the observer.
    StallClient *self = client.get();
    client->observer_ = std::make_unique<platform::RunLoopObserver>(
        platform::kRunLoopAllActivities, true, [self](uint32_t activity) { self->observed(activity); });
    platform::RunLoop::main().addObserver(*client->observer_, platform::RunLoop::kCommonModes);
    client->checkIn();
    return client;
}

StallClient::~StallClient() {
    if (observer_)
        observer_->invalidate();
    if (connection_)
        connection_->cancel();
}

void StallClient::checkIn() {
    lastCheckIn_ = platform::Clock::absoluteTime();
    platform::xpc::Message message;
    message.setInt64("command", 1);
    message.setSharedMemory("shmem", *memory_);
    message.setString("name", name_);
    message.setUInt64("absTime", lastCheckIn_);
    (void)connection_->send(message);
}

void StallClient::observed(uint32_t activity) {
    auto *words = static_cast<uint64_t *>(mapping_.address());
    uint64_t now = platform::Clock::absoluteTime();
    // All ones is final: a turn after exiting() must not put a time back.
    if (std::atomic_ref<uint64_t>(words[0]).load() == ~uint64_t{0})
        return;
    std::atomic_ref<uint64_t>(words[0]).store(now, std::memory_order_release);
    std::atomic_ref<uint64_t>(words[1]).store(activity, std::memory_order_release);
    if (activity == platform::kRunLoopBeforeTimers)
        std::atomic_ref<uint64_t>(words[2]).fetch_add(1);
    // No check-in goes out just before the loop sleeps. With the last one at tick 1000000, the
    // next is due from tick 13000000.
    if (activity != platform::kRunLoopBeforeWaiting && now - lastCheckIn_ >= kKeepAliveTicks)
        checkIn();
}

void StallClient::stop() {
    platform::xpc::Message message;
    message.setInt64("command", 2);
    (void)connection_->send(message);
}

void StallClient::exiting() {
    auto *words = static_cast<uint64_t *>(mapping_.address());
    std::atomic_ref<uint64_t>(words[0]).store(~uint64_t{0}, std::memory_order_release);
}

// The page holds 512 words, so n must be below 512; it is not checked.
uint64_t StallClient::word(size_t n) const {
    auto *words = static_cast<uint64_t *>(mapping_.address());
    return std::atomic_ref<uint64_t>(words[n]).load();
}

} // namespace stallclient
