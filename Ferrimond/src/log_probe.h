// What the gathering needs to know of each candidate log, read through the folder's descriptor on a
// few threads at once: the open, the status, the first line's "bug_type" and the in-flight
// attributes. Probing decides and changes nothing; the gathering then takes the answers in walk
// order, so what it logs, retires and selects is what one file after the other would give.
#pragma once

#include <foundation/value.h>

#include <optional>
#include <string>
#include <vector>

namespace ferrimond {

// A first line read from an open log: the read's errno (0 when it read), else its "bug_type" (see
// bugTypeOfFirstLine) and why there is none.
struct FirstLine {
    int readError = 0;
    std::optional<std::string> bugType;
    std::string why;
};

FirstLine readFirstLine(int fd);

struct LogProbe {
    std::string name;
    bool wantsFirstLine = false;
    int openError = 0;    // errno of the open that follows no link, 0 when it opened
    bool regular = false; // the open file's status read and is a regular file's
    int64_t size = 0;
    double modified = 0;                // seconds since the reference date
    FirstLine firstLine;                // read only when wanted
    bool inFlight = false;              // "srx-timestamp" is 8 bytes and later than the cutoff
    std::optional<std::string> tracker; // of a file in flight: "srx-tracker" when not empty
};

// Fills in every probe, each file opened at `folderFd` by its name. `cutoff` is the in-flight
// window's start, in seconds since the reference date.
void probeLogs(int folderFd, std::vector<LogProbe> &probes, double cutoff);

} // namespace ferrimond
