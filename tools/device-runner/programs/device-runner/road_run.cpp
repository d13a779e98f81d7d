/*
 * Plays the steps of one road in order and stops at the first that falls short. A step is first
 * made concrete (folder, fault arguments), then run either inside a booted device or in roots of
 * its own, then judged by its exit, its output and, where it names one, a record file. What it
 * showed of its deliverables goes into the shared sightings before the verdict ends the road, so a
 * failed step is in the table too.
 */
#include "road_run.h"

#include "transcript.h"

#include <ProcessKit/process.h>

#include <filesystem>
#include <sstream>

namespace device_runner {

namespace {

std::string lastLines(const std::string &text, size_t count) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // Shortened here because these lines leave by way of Failure, which main prints itself.
    for (std::string line; std::getline(in, line);)
        lines.push_back(shortenSecrets(line));
    std::string out;
    // The comparison keeps the unsigned subtraction from wrapping: of 20 lines with a count of 12
    // it starts at index 8, of 5 lines at 0.
    for (size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i)
        out += "   | " + lines[i] + "\n";
    return out;
}

// The output's line about a deliverable's end ("... exited ..."), if it printed one.
std::string endLine(const std::string &text, const std::string &name) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.find(name) != std::string::npos && line.find("exit") != std::string::npos) {
            // Drops what stands before the name, such as a prefix of the program that printed the
            // line. The first matching line wins.
            const size_t from = line.find(name);
            return line.substr(from);
        }
    return {};
}

std::string shown(const Step &step) {
    std::string text;
    for (size_t i = 0; i < step.command.size(); ++i) {
        std::string word = step.command[i];
        if (word.rfind('/', 0) == 0) // a file of the build, the source tree or the scratch folder
            word = std::filesystem::path(word).filename().string();
        text += (i ? " " : "") + word;
    }
    return text;
}

// There is no default case, so a compiler can warn when a new Where is not handled.
const char *deviceName(Where where) {
    switch (where) {
    case Where::Phone:
        return "phone";
    case Where::Wrist:
        return "wrist";
    case Where::OwnRoots:
        break;
    }
    return "own roots";
}

// What the step's output lacks of what it should show; empty when nothing.
std::string missing(const Step &step, const Run &run) {
    // The checks go from the broadest cause to the narrowest, and the first to fail is the one
    // reported. An expected file must match byte for byte; the expected texts are searched one by
    // one, so their order in the output does not matter.
    if (!run.ended.ended)
        return "it did not end in time";
    if (run.ended.status != 0)
        return "it exited with status " + std::to_string(run.ended.status);
    if (!step.expectFile.empty() && run.output != process_kit::readAll(step.expectFile))
        return "its output is not " + std::filesystem::path(step.expectFile).filename().string();
    for (const auto &text : step.expect)
        if (run.output.find(text) == std::string::npos)
            return "its output lacks \"" + text + "\"";
    return {};
}

// The pointer leads into the step passed in, so that step must outlive its use.
const StepFault *faultPlayed(const Step &step, const std::string &fault) {
    for (const StepFault &candidate : step.faults)
        if (!fault.empty() && candidate.name == fault)
            return &candidate;
    return nullptr;
}

// What the stand-in's record file lacks once the clock has moved on a while; empty when nothing.
std::string unrecorded(const Step &step, const Devices &devices) {
    // A step in its own roots has no device whose files could be looked at.
    if (step.recordFile.empty() || step.where == Where::OwnRoots)
        return {};
    const Device &device = step.where == Where::Phone ? devices.phone : devices.wrist;
    const std::string file = device.file(step.recordFile);
    // Rereads the file until it holds the text or the limit of 60 is reached; the file is then put
    // in the transcript either way.
    const bool held = driveUntil(
        [&] { return process_kit::readAll(file).find(step.recordHolds) != std::string::npos; }, 60);
    note("-- " + device.name + ": " + step.recordFile);
    output(process_kit::readAll(file));
    return held ? std::string() : step.recordFile + " never held \"" + step.recordHolds + "\"";
}

// The step as it runs: "{road}" made the road's folder, the fault's arguments added when it plays.
Step played(const Step &step, const std::string &folder, const std::string &fault) {
    // Works on a copy, since the roads are shared and constant. Only the first "{road}" in a word
    // is replaced; 6 is its length.
    Step out = step;
    for (auto &word : out.command)
        if (const size_t at = word.find("{road}"); at != std::string::npos)
            word.replace(at, 6, folder);
    if (const StepFault *playing = faultPlayed(step, fault))
        out.command.insert(out.command.end(), playing->arguments.begin(), playing->arguments.end());
    return out;
}

Run runStep(const Step &step, const Devices &devices, const std::string &folder, int index) {
    const std::string log = folder + "/step" + std::to_string(index) + ".out";
    std::vector<std::string> environment = step.environment;
    // A step on a device uses that device's root and the shared timing. Any other gets the road's
    // folder as TMPDIR, its own timing, and an empty root only if it asks for a fresh one.
    if (step.where != Where::OwnRoots) {
        const Device &device = step.where == Where::Phone ? devices.phone : devices.wrist;
        return runProgram({device.root, step.command, log, environment,
                           step.announcesWaits ? Timing::Announced : Timing::Shared});
    }
    std::filesystem::create_directories(folder);
    environment.push_back("TMPDIR=" + folder);
    std::string root;
    if (step.freshRoot) {
        root = folder + "/root" + std::to_string(index);
        std::filesystem::create_directories(root);
    }
    return runProgram({root, step.command, log, environment, Timing::Own});
}

// What the step showed of the deliverables it reaches; a road earlier in the run that showed one
// answering keeps it.
void record(std::map<std::string, Sighting> &seen, const Step &step, const Run &run, bool passed, int number,
            const std::string &roadName) {
    for (const Touch &touch : step.touches) {
        Sighting &s = seen[touch.deliverable];
        // Road 0 marks a new entry, as roads count from 1. A sighting without an answer may be
        // replaced by a later step.
        if (s.road != 0 && s.answered)
            continue;
        s.road = number;
        s.roadName = roadName;
        // With no evidence text, the step's passing is the evidence. Evidence in the output of a
        // failed step does not count.
        s.answered =
            passed && (touch.evidence.empty() || run.output.find(touch.evidence) != std::string::npos);
        s.ended = endLine(run.output, touch.deliverable);
        s.peakKiB = run.ended.peakKiB;
    }
}

} // namespace

bool runRoad(int number, const Road &road, Devices &devices, const std::string &fault,
             std::map<std::string, Sighting> &seen, Failure &failure) {
    part(number, road.title);
    // A road that is left counts as passed, so the run goes on to the next one.
    if (!road.left.empty()) {
        note("left: " + road.left);
        return true;
    }
    // Short: the roads' own roots hold local sockets, whose paths have room for 107 bytes.
    const std::string folder = devices.scratch + "/r" + std::to_string(number);
    int index = 0;
    for (const Step &step : road.steps) {
        const Step playing = played(step, folder, fault);
        if (faultPlayed(step, fault))
            note("fault: " + fault);
        note("-- " + step.title);
        command(deviceName(step.where), shown(playing));
        flush();
        const Run run = runStep(playing, devices, folder, ++index);
        output(run.output);
        std::string why = missing(step, run);
        // Looked at only when the output was right, because it can wait a good while for the
        // record.
        if (why.empty())
            why = unrecorded(step, devices);
        record(seen, step, run, why.empty(), number, road.name);
        if (!why.empty()) {
            failure = {road.name, step.title, why, lastLines(run.output, 12)};
            note("FAILED: " + why);
            return false;
        }
        note("ok");
    }
    return true;
}

} // namespace device_runner
