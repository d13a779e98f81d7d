// LogCapture (see testing/log_capture.h).
#include <testing/log_capture.h>

#include <algorithm>

namespace testing_support {

LogCapture::LogCapture() {
    // The sink keeps this, so the capture must stay at one address while registered. The lock lets
    // records arrive while a test reads.
    token_ = platform::log::addSink([this](const platform::log::Record &r) {
        std::lock_guard lock(mutex_);
        records_.push_back(r);
    });
}

// Returns a copy, which stays valid while logging goes on.
std::vector<platform::log::Record> LogCapture::records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

std::vector<std::string> LogCapture::texts() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto &r : records_)
        out.push_back(r.text);
    return out;
}

// Counts records, not occurrences: a text holding the fragment twice adds one, and an empty
// fragment matches every record.
size_t LogCapture::count(std::string_view fragment) const {
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(std::count_if(records_.begin(), records_.end(), [&](const auto &r) {
        return r.text.find(fragment) != std::string::npos;
    }));
}

bool LogCapture::contains(std::string_view fragment) const { return count(fragment) > 0; }

// The sink stays registered, so later records are still captured.
void LogCapture::clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
}

} // namespace testing_support
