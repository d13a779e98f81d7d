// The plain log: the system log, under the program's own name.
#include <Sondex/log.h>

#include <foundation/log.h>
#include <foundation/process.h>

void SDQPlainLog(std::string_view text) {
    platform::log::toSystemLog(platform::log::Level::Notice, platform::process::programName(), text);
}
