// diagnostics-open: opens Diagnostics with a URL ("corvane-diagnostics://<session>"), through the
// launch service of the installed application record claiming the URL's scheme (or the one named
// with --service). Prints "opened <url>" and exits 0, or says why not and exits 1; 64 for bad usage.
//
//   diagnostics-open [--service NAME] [--timeout SECONDS] URL
#include <VKRLaunchService.h>

#include <appregistry/registry.h>

#include <foundation/url.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Returns the exit code as well as printing, so main can leave with "return usage(...)".
int usage(const char *why) {
    std::fprintf(stderr,
                 "diagnostics-open: %s\nusage: diagnostics-open [--service NAME] [--timeout SECONDS] URL\n",
                 why);
    return 64;
}

// Gives an empty string for a URL that does not parse, one without a scheme, or a scheme with no
// usable record. main reports all of these with one message and exits 1.
std::string serviceForURL(const std::string &url) {
    auto parsed = platform::URL::fromString(url);
    if (parsed && parsed->scheme())
        if (auto record = appregistry::Registry::applicationClaimingScheme(*parsed->scheme());
            record && record->installed() && !record->launchService.empty())
            return record->launchService;
    return {};
}

} // namespace

int main(int argc, char **argv) {
    std::string service;
    std::string url;
    double timeout = 30;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        // A flag is taken here only when a value follows it. A trailing "--timeout" falls through
        // to the last branch and is reported as unexpected, as is a second URL.
        if ((flag == "--service" || flag == "--timeout") && i + 1 < argc) {
            const char *value = argv[++i];
            if (flag == "--service") {
                service = value;
            } else {
                char *end = nullptr;
                timeout = std::strtod(value, &end);
                // strtod leaves end at the first character it could not use: "5s" stops at the s
                // and is refused, and an empty value parses as 0 and is refused too.
                if (!end || *end || timeout <= 0)
                    return usage("--timeout takes a positive number of seconds");
            }
        } else if (url.empty() && flag.rfind("--", 0) != 0) {
            url = flag;
        } else {
            return usage(("unexpected " + flag).c_str());
        }
    }
    if (url.empty())
        return usage("no URL");
    // A service given with --service skips the registry lookup.
    if (service.empty())
        service = serviceForURL(url);
    if (service.empty()) {
        std::fprintf(stderr, "diagnostics-open: no installed application claims %s\n", url.c_str());
        return 1;
    }
    auto result = Diagnostics::VKRSendOpenURL(
        service, url, std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(timeout)));
    if (!result.ok()) {
        std::fprintf(stderr, "diagnostics-open: %s\n", result.error().description().c_str());
        return 1;
    }
    // The call itself worked, but the reply can still be a refusal: a nonzero value is read as an
    // errno number. This line goes to stdout, unlike the other failures.
    if (*result != 0) {
        std::printf("refused %s: %s\n", url.c_str(), std::strerror(*result));
        return 1;
    }
    std::printf("opened %s\n", url.c_str());
    return 0;
}
