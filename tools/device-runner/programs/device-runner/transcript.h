// The runner's transcript: numbered parts, each program's output indented under its command, secrets
// shortened the way the feedback road prints them (six characters and "…").
#pragma once

#include <string>

namespace device_runner {

// A line with every value that follows a secret's name ("token", "ticket", "key", "signature",
// "password", "secret") cut to its first six characters and "…" when it is ten or more long.
std::string shortenSecrets(const std::string &line);

void part(int number, const std::string &title);
void command(const std::string &device, const std::string &text);
void output(const std::string &text); // each line as "   | line", secrets shortened
void note(const std::string &text);   // "   ok: ..." and such, as given
void flush();

} // namespace device_runner
