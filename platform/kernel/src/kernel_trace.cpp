/*
 * Passes a trace control call to the facility a test has set, or fails it with ENOTSUP when none
 * is set.
 */
#include "kernel_trace_hooks.h"

#include <cerrno>
#include <mutex>

namespace kernel {

namespace {

std::mutex facilityMutex;
std::shared_ptr<KernelTraceFacility> scripted;

} // namespace

namespace hooks {
void setTraceFacility(std::shared_ptr<KernelTraceFacility> facility) {
    std::lock_guard lock(facilityMutex);
    scripted = std::move(facility);
}
} // namespace hooks

int kernelTraceControl(int operation, void *buffer, size_t *size, int value) {
    // This copy keeps the facility alive while control() runs without the lock.
    std::shared_ptr<KernelTraceFacility> facility;
    {
        std::lock_guard lock(facilityMutex);
        facility = scripted;
    }
    if (facility)
        return facility->control(operation, buffer, size, value);
    errno = ENOTSUP;
    return -1;
}

} // namespace kernel
