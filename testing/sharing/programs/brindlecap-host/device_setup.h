// What the host lays out in its device root before it starts the launcher: the document, its share
// scenario, its own entitlement and the view service's configuration; and the launcher itself.
#pragma once

#include <foundation/value.h>

#include <optional>
#include <string>
#include <sys/types.h>

namespace brindlecap_host {

inline constexpr const char *kService = "com.corvane.Brindlecap";
inline constexpr const char *kDriverSocket = "/tmp/brindlecap-driver.sock";

// The scenario entry of a scenario name ("new", "private", "view", "edit", "create-fails",
// "lookup-fails", "save-fails"), or nothing for an unknown name.
std::optional<platform::Value> scenarioEntry(const std::string &name);

// The document's device path in the cloud-documents container of the host application.
std::string documentPath(const std::string &name);

// Writes the document, its scenario, this program's entitlement and the service configuration; the
// first failure's text, or nothing.
std::optional<std::string> layOut(const std::string &document, const platform::Value &scenario,
                                  bool entitled);

// Starts the launcher of the root (its standard error in "/var/log/xpclaunch.log") with the screen
// driver's socket named for the programs it starts; waits until it listens. Its pid, or 0.
pid_t startLauncher();
void stopLauncher(pid_t pid);

} // namespace brindlecap_host
