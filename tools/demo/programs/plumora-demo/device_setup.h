// The demo's device: a temporary root that holds every file of the run, the settings that point the
// feedback application's libraries at the stand-ins, and the diagnostic extensions it gathers from.
#pragma once

#include <foundation/result.h>

#include <testing/portal/portal_standin.h>
#include <testing/signon/standin.h>

#include <string>
#include <vector>

// Makes a fresh root under $TMPDIR (or /tmp) and points DEVICE_ROOT at it; TMPDIR and HOME then
// point inside it, so nothing of the run lands elsewhere. Answers the root's host path.
platform::Result<std::string> makeDeviceRoot();
// Removes the root made by makeDeviceRoot.
void removeDeviceRoot(const std::string &root);

// The account the demo signs on with: the sign-on stand-in's demo account, in the realm the
// feedback application asks for in its environment.
testing_signon::Account demoSignOnAccount();

// Writes every setting the run needs into the root; answers one line per setting for the transcript.
platform::Result<std::vector<std::string>> writeSettings(const testing_portal::PortalStandin &portal,
                                                         const testing_signon::Standin &signon);

// The extension the demo's form needs files from, and records of the system log it writes out.
inline constexpr const char *kDemoLogExtension = "com.corvane.Sondex.Syslog";
inline constexpr const char *kDemoSystemLogRecords[] = {"demo device started", "network up"};

// Registers each extension program the run uses (Syslog first); answers one line per extension.
platform::Result<std::vector<std::string>> registerExtensions(const std::vector<std::string> &programs);
