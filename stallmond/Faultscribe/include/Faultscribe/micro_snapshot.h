// The resource-exception samples of a crash report: the kernel's micro-snapshots of the process,
// merged into one call tree with sample counts (kernel frames marked "*"), and the sample tree
// itself (one 20-byte-per-frame node list, printed without recursion).
//
// Invariants: every record, image list, thread record and frame is checked against the filled
// bytes before it is read; a bad record ends the walk with its message.
#pragma once

#include <Faultscribe/crash_report.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Faultscribe {

inline constexpr int kDefaultFramesToSkip = 3;

// The image holding an address (nullptr: none).
using ImageForAddress = std::function<const BinaryImage *(uint64_t address)>;

// The section text of a filled micro-snapshot buffer for `pid`.
std::string describeMicroSnapshot(const uint8_t *bytes, size_t size, pid_t pid, int framesToSkip,
                                  bool is64Bit, const ImageForAddress &imageFor);

// Takes the process's micro-snapshots (16 KiB growing by half below 128 KiB) and describes them;
// "" when the kernel has none to give.
std::string microSnapshotSection(pid_t pid, bool is64Bit, const ImageForAddress &imageFor);

// The skip count: the preference "MicroFrostframeFramesToSkip" plus 2 when set, else 3.
int microFramesToSkip();

class SampleTree {
public:
    SampleTree();
    void beginSample();
    // Adds a frame below the previous one of this sample.
    void add(uint64_t address, bool kernel);
    uint32_t samples() const;
    // The tree as the report prints it (see microSnapshotSection).
    std::string print(int indent, int width, bool is64Bit, const ImageForAddress &imageFor) const;

private:
    struct Node {
        int32_t next = -1, child = -1;
        uint64_t address = 0;
        uint32_t countAndKind = 0; // bits 0-30 count, bit 31 kernel
    };
    std::vector<Node> nodes_;
    int32_t current_ = 0;
};

} // namespace Faultscribe
