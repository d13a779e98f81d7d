// Runs one road as a numbered part of the transcript: each step's command, its output, what it was
// expected to show; every deliverable a step reached is recorded for the closing table.
#pragma once

#include "deliverables.h"
#include "roads.h"
#include <DeviceRunner/devices.h>

#include <map>
#include <string>

namespace device_runner {

struct Failure {
    std::string road;
    std::string step;
    std::string why;
    std::string lastLines;
};

// True when every step saw what it expected; otherwise `failure` names the first step that did not.
bool runRoad(int number, const Road &road, Devices &devices, const std::string &fault,
             std::map<std::string, Sighting> &seen, Failure &failure);

} // namespace device_runner
