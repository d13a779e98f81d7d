// The closing table: every deliverable of the system, how the platform starts it, and what this
// run saw of it. One never reached by a road is listed as untouched, never as passed.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace device_runner {

struct Sighting {
    int road = 0; // the transcript part that reached it
    std::string roadName;
    bool answered = false;
    std::string ended; // the output's line about its end, if any
    long peakKiB = 0;  // the step's largest process
};

struct Deliverable {
    std::string name;
    std::string startedBy;
};

const std::vector<Deliverable> &deliverables();
bool isDeliverable(const std::string &name);

// Prints the table; the number of rows.
size_t printTable(const std::map<std::string, Sighting> &seen);

} // namespace device_runner
