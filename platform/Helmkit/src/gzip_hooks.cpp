// The gzip failure a test armed, taken by the next member (see gzip_hooks.h).
#include "gzip_hooks.h"

#include <mutex>

namespace Helmkit::detail {

namespace {

struct Armed {
    std::mutex mutex;
    GzipFailure failure;
};

Armed &armed() {
    static auto *shared = new Armed;
    return *shared;
}

} // namespace

void armGzipFailure(GzipFailure failure) {
    Armed &a = armed();
    std::lock_guard lock(a.mutex);
    a.failure = failure;
}

GzipFailure takeGzipFailure() {
    Armed &a = armed();
    std::lock_guard lock(a.mutex);
    GzipFailure taken = a.failure;
    a.failure = {};
    return taken;
}

} // namespace Helmkit::detail
