// The system's roads: what each starts, where, and what its output must hold. A road's steps are
// the programs a user or a peer would start; the runner knows nothing of their insides.
#pragma once

#include <string>
#include <vector>

namespace device_runner {

enum class Where {
    Phone,    // in the booted phone's root, on the runner's clock
    Wrist,    // in the booted wrist's root, on the runner's clock
    OwnRoots, // a road program that lays out roots of its own under the scratch folder, on its clock
};

// A deliverable the step reaches, and the text of the step's output that shows it answered (none:
// the step passing shows it).
struct Touch {
    std::string deliverable;
    std::string evidence;
};

// A fault of `--fault` a step plays, and the arguments that make its program play it.
struct StepFault {
    std::string name;
    std::vector<std::string> arguments;
};

struct Step {
    std::string title;
    Where where = Where::OwnRoots;
    std::vector<std::string> command; // a program of this build, then its arguments ("{road}" in one
                                      // stands for the road's folder)
    std::vector<std::string> environment;
    bool freshRoot = false;          // the program is given DEVICE_ROOT of a fresh folder
    std::vector<std::string> expect; // texts its output must hold
    std::string expectFile;          // or: its output must be this file's text
    std::vector<Touch> touches;
    bool announcesWaits = false; // it says when it waits on the shared clock ("...: waiting N s")
    std::vector<StepFault> faults = {};
    // A file of the device's root where a stand-in records what reached it, and a text it must come
    // to hold once the step has passed (the work the step started may end after its program).
    std::string recordFile = {};
    std::string recordHolds = {};
};

// The faults `--fault` takes: one the boot plays, the others a road's steps (a fault that several
// roads play plays in each of them).
std::vector<std::string> faultNames();

struct Road {
    std::string name;
    std::string title;
    std::vector<Step> steps;
    std::string left; // not empty: the road cannot run in this build, and why
};

const std::vector<Road> &roads();
const Road *roadNamed(const std::string &name);

} // namespace device_runner
