// The feedback application's two loggers: PLRLog writes levelled lines to standard output, stamped
// with the date and the asking operation; PLRVNetworkLogger describes finished portal requests in the
// system log when the user defaults ask for it.
//
// Invariants: both are silent by default; a line below the "LogLevel" threshold is never formatted.
// Message texts travel as arguments ("%@"), never as formats. No credential reaches a log: the keys
// "token", "device_token" and "Auth_Token" are removed at any depth of a JSON body, and a body that
// is not JSON but holds the bytes "token" is replaced by "<withheld: N bytes>".
#pragma once

#include <foundation/error.h>
#include <foundation/format.h>
#include <foundation/url.h>
#include <foundation/value.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The caller text a logging operation names: "-[Class selector]" or "+[Class selector]". Plain
// functions pass PLR_PLAIN_CALLER and are printed as "Unknown".
#define PLR_CALLER(selectorText) std::string_view(selectorText)
#define PLR_PLAIN_CALLER std::string_view(__func__)

class PLRLog {
public:
    PLRLog() = delete;

    static int64_t logLevel();

    template <typename... Args>
    static void logDebug(std::string_view caller, std::string_view format, const Args &...args) {
        levelled(4, caller, format, args...);
    }
    template <typename... Args>
    static void logInfo(std::string_view caller, std::string_view format, const Args &...args) {
        levelled(3, caller, format, args...);
    }
    template <typename... Args>
    static void logWarn(std::string_view caller, std::string_view format, const Args &...args) {
        levelled(2, caller, format, args...);
    }
    template <typename... Args>
    static void logError(std::string_view caller, std::string_view format, const Args &...args) {
        levelled(1, caller, format, args...);
    }

    // Prints one formatted message: "<stamp> PLR: <caller> - <message>".
    static void log(std::string_view caller, std::string_view message);
    // The "-[...]" or "+[...]" part of a caller text, or "Unknown".
    static std::string callerName(std::string_view symbol);

private:
    template <typename... Args>
    static void levelled(int64_t level, std::string_view caller, std::string_view format,
                         const Args &...args) {
        if (logLevel() < level)
            return;
        log(caller, platform::format(format, args...));
    }
};

class PLRVNetworkLogger {
public:
    PLRVNetworkLogger() = delete;

    static void logRequestWithURL(const std::optional<platform::URL> &url, std::string_view method,
                                  const std::optional<platform::Data> &response,
                                  const std::optional<platform::Error> &error);
    // The description logRequestWithURL writes (formatted whether or not it is written).
    static std::string describeRequest(const std::optional<platform::URL> &url, std::string_view method,
                                       const std::optional<platform::Data> &response,
                                       const std::optional<platform::Error> &error);
    // The body as text for a log line, credentials withheld; none for bytes that are not UTF-8.
    static std::optional<std::string> formattedData(const std::optional<platform::Data> &data,
                                                    const std::optional<platform::Error> &error);
    // The time of day this library was built, "HH:MM:SS".
    static const char *buildTime();
};
