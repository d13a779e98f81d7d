// The framework's levelled, sectioned log.
#include <Driftvault/log.h>

#include <foundation/log.h>
#include <foundation/preferences.h>

namespace Driftvault {

namespace {

// Writes a message to the system log if its level is not above the configured one, indented by two
// spaces for each section open on the calling thread. A section object logs its start, deepens the
// indent while it lives and logs its end.
thread_local int sectionDepth = 0;

} // namespace

// The preference is read again for each message, so a change applies from the next one.
int DVTCurrentLogLevel() {
    auto value = platform::preferences::copyValue(kLogLevelKey, kDriftvaultDomain);
    if (!value)
        return kDefaultLogLevel;
    return static_cast<int>(platform::preferences::readInteger(*value).value_or(kDefaultLogLevel));
}

void DVTLog(std::string_view facility, int level, std::string_view text) {
    if (DVTCurrentLogLevel() < level)
        return;
    std::string line(static_cast<size_t>(sectionDepth) * 2, ' ');
    line += text;
    platform::log::toSystemLog(platform::log::levelFromInt(level), facility, line);
}

DVTLogSection::DVTLogSection(std::string facility, std::string name)
    : facility_(std::move(facility)), name_(std::move(name)) {
    DVTLog(facility_, 7, "> " + name_);
    ++sectionDepth;
}

DVTLogSection::~DVTLogSection() {
    // The depth drops before the closing line, which puts it level with the opening one.
    --sectionDepth;
    DVTLog(facility_, 7, "< " + name_);
}

} // namespace Driftvault
