// The application bundle holder (see app_bundle.h).
#include <PlumoraData/app_bundle.h>

#include <atomic>
#include <mutex>

namespace {
// Holds the process-wide bundle that localized texts come from. The mutex guards the pointer, and
// each replacement raises the generation, so a caller that remembers the number can tell that the
// bundle changed.
struct Holder {
    std::mutex mutex;
    std::shared_ptr<platform::Bundle> bundle;
    std::atomic<uint64_t> generation{0};
};
Holder &holder() {
    static auto *h = new Holder; // never destroyed: queue work may read it while the process exits
    return *h;
}
} // namespace

std::shared_ptr<platform::Bundle> PLRApplicationBundle() {
    auto &h = holder();
    std::lock_guard lock(h.mutex);
    // After the setter was given null, the next read falls back to the main bundle here.
    if (!h.bundle)
        h.bundle = platform::Bundle::main();
    return h.bundle;
}

void PLRSetApplicationBundle(std::shared_ptr<platform::Bundle> bundle) {
    auto &h = holder();
    std::lock_guard lock(h.mutex);
    h.bundle = std::move(bundle);
    h.generation.fetch_add(1);
}

uint64_t PLRApplicationBundleGeneration() { return holder().generation.load(); }

std::string PLRLocalizedString(std::string_view key) {
    auto bundle = PLRApplicationBundle();
    return bundle ? bundle->localizedString(key, "") : std::string(key);
}
