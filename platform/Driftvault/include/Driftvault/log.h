// The cloud-documents framework's levelled log: each message goes to the system log under its
// facility (the record's sender) when the framework's log level ("LogLevel" of the preference domain
// "com.corvane.driftvault", default 5) is at least the message's level. Log sections group the
// messages of one piece of work: a section's messages are indented two blanks per open section of
// the thread, and the section's opening and closing lines ("> name", "< name") are written at level 7.
#pragma once

#include <string>
#include <string_view>

namespace Driftvault {

inline constexpr const char *kDriftvaultDomain = "com.corvane.driftvault";
inline constexpr const char *kLogLevelKey = "LogLevel";
inline constexpr int kDefaultLogLevel = 5;

int DVTCurrentLogLevel();
void DVTLog(std::string_view facility, int level, std::string_view text);

class DVTLogSection {
public:
    DVTLogSection(std::string facility, std::string name);
    ~DVTLogSection();
    DVTLogSection(const DVTLogSection &) = delete;
    DVTLogSection &operator=(const DVTLogSection &) = delete;

private:
    std::string facility_;
    std::string name_;
};

// "enabled" or "disabled", as the plug-ins' lines spell a flag.
inline const char *DVTEnabledText(bool on) { return on ? "enabled" : "disabled"; }

} // namespace Driftvault
