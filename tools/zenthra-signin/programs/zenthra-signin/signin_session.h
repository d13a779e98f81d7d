// One sign-in from the shell: signs the user in through the sign-on library without a dialog, then
// has the service verify the ticket, pumping the main run loop until each answer arrives.
#pragma once

#include <Zenthra/ZTMAuthenticationResponse.h>

#include <cstdint>
#include <optional>
#include <string>

struct SigninOptions {
    std::string realm;
    std::string user;
    std::string password;
    int64_t appID = 0;
    std::string appIDKey;
    double timeout = 0; // 0: the library's default
};

struct SigninOutcome {
    std::optional<std::string> ticket;
    std::optional<platform::Value> pid;
    std::optional<platform::Error> error;
};

// Runs on the main thread; the library's settings must already name the service (device root).
SigninOutcome runSignin(const SigninOptions &options);
