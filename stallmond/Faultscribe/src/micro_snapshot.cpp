// Walking the kernel's micro-snapshots into a sample tree and printing it.
#include "hooks.h"

#include <Faultscribe/micro_snapshot.h>

#include <kernel/micro_snapshot.h>
#include <kernel/stack_snapshot.h>

#include <foundation/preferences.h>
#include <foundation/value.h>
#include <stallmond/log.h>

#include <cerrno>
#include <cmath>
#include <optional>
#include <unistd.h>

namespace Faultscribe {

using stallmond::textf;
namespace micro = kernel::micro;

namespace {

// countAndKind holds the kernel flag in its top bit and the count in the other 31, so a plain
// increment raises the count and leaves the kind alone. 0x80000005 is a kernel frame seen five
// times.
constexpr uint32_t kKernelBit = 0x80000000u;
constexpr uint32_t kCountMask = 0x7fffffffu;
constexpr size_t kStartSize = 16384, kSizeLimit = 0x20000;

// Builds the value from the last byte down, so the data is read as little-endian on any host:
// bytes 34 12 (hex) give 0x1234. There is no bounds check here; callers compare the record size
// with what is left first.
uint64_t read(const uint8_t *bytes, size_t at, size_t width) {
    uint64_t value = 0;
    for (size_t i = width; i-- > 0;)
        value = value << 8 | bytes[at + i];
    return value;
}

size_t roundToPages(size_t size) {
    const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    return (size + page - 1) / page * page;
}

std::string dateText(uint64_t seconds) {
    return platform::Value(platform::Date::fromUnixSeconds(static_cast<double>(seconds))).description();
}

} // namespace

// Node 0 is the root and exists from the start. It has no address of its own, and its count is the
// number of samples.
SampleTree::SampleTree() : nodes_(1) {}

// Must come before the add calls of a sample: it moves back to the root, and without it the new
// frames would hang below the last frame of the previous sample.
void SampleTree::beginSample() {
    current_ = 0;
    ++nodes_[0].countAndKind;
}

uint32_t SampleTree::samples() const { return nodes_[0].countAndKind & kCountMask; }

// Goes one level down from current_, so frames must be added from the outermost inwards. A child
// with the same address and kind is counted again; otherwise a new one joins the end of the
// sibling list, which keeps siblings in the order first seen. Samples A B and A C give A a count
// of 2, with children B and C at 1 each.
void SampleTree::add(uint64_t address, bool kernel) {
    int32_t last = -1;
    for (int32_t child = nodes_[static_cast<size_t>(current_)].child; child >= 0;
         child = nodes_[static_cast<size_t>(child)].next) {
        auto &node = nodes_[static_cast<size_t>(child)];
        if (node.address == address && ((node.countAndKind & kKernelBit) != 0) == kernel) {
            ++node.countAndKind;
            current_ = child;
            return;
        }
        last = child;
    }
    Node node;
    node.address = address;
    node.countAndKind = 1 | (kernel ? kKernelBit : 0);
    auto index = static_cast<int32_t>(nodes_.size());
    // push_back may move the nodes, which is why links are indexes and the parent or sibling is
    // looked up again after it.
    nodes_.push_back(node);
    if (last < 0)
        nodes_[static_cast<size_t>(current_)].child = index;
    else
        nodes_[static_cast<size_t>(last)].next = index;
    current_ = index;
}

// Walks depth first with its own stack instead of recursion, so a deep tree can't exhaust the call
// stack. Siblings with counts 3, 5, 3 print as the 5, then both 3s in list order; the next round
// finds no smaller count and the list is popped.
std::string SampleTree::print(int indent, int width, bool is64Bit, const ImageForAddress &imageFor) const {
    // Each sibling list prints in rounds of falling counts; a node's children follow it at once.
    struct Cursor {
        int32_t first;
        int indent;
        uint32_t count; // this round's count
        int32_t at;     // the next node of the round; -1: start the next round
    };
    std::string out;
    std::vector<Cursor> stack{{nodes_[0].child, indent, kCountMask, -1}};
    while (!stack.empty()) {
        Cursor &cursor = stack.back();
        if (cursor.at < 0) {
            uint32_t best = 0;
            for (int32_t n = cursor.first; n >= 0; n = nodes_[static_cast<size_t>(n)].next) {
                uint32_t count = nodes_[static_cast<size_t>(n)].countAndKind & kCountMask;
                if (count < cursor.count && count > best)
                    best = count;
            }
            if (best == 0) {
                stack.pop_back();
                continue;
            }
            cursor.count = best;
            cursor.at = cursor.first;
        }
        while (cursor.at >= 0 &&
               (nodes_[static_cast<size_t>(cursor.at)].countAndKind & kCountMask) != cursor.count)
            cursor.at = nodes_[static_cast<size_t>(cursor.at)].next;
        // The round is used up; the next pass looks for a smaller count.
        if (cursor.at < 0)
            continue;
        const Node &node = nodes_[static_cast<size_t>(cursor.at)];
        // Advance the cursor before the push_back below, which may move the stack and leave the
        // cursor reference dangling.
        cursor.at = node.next;
        const int childIndent = cursor.indent + 2;
        char kind = (node.countAndKind & kKernelBit) ? '*' : ' ';
        auto count = static_cast<int>(node.countAndKind & kCountMask);
        auto address = static_cast<unsigned long long>(node.address);
        const BinaryImage *image = imageFor ? imageFor(node.address) : nullptr;
        if (image && image->start) {
            auto start = static_cast<unsigned long long>(*image->start);
            std::string name = image->identifier.empty() ? "???" : image->identifier;
            out += textf("%*s %c%-*d %s", cursor.indent, "", kind, width, count, name.c_str());
            out += is64Bit ? textf(" %#llx + %lld [%#llx]\n", start, static_cast<long long>(address - start),
                                   address)
                           : textf(" %#lx + %ld [%#llx]\n", static_cast<unsigned long>(start),
                                   static_cast<long>(address - start), address);
        } else {
            out += textf("%*s %c%-*d ??? [%#llx]\n", cursor.indent, "", kind, width, count, address);
        }
        if (node.child >= 0)
            stack.push_back({node.child, childIndent, kCountMask, -1});
    }
    return out;
}

// Walks records told apart by their magic. The time of the last marker and the pid match of the
// last task carry over to the records after them, so a thread belongs to the task before it. Only
// threads of the wanted pid reach the tree.
std::string describeMicroSnapshot(const uint8_t *bytes, size_t size, pid_t pid, int framesToSkip,
                                  bool is64Bit, const ImageForAddress &imageFor) {
    SampleTree tree;
    std::string out;
    uint64_t current = 0;
    std::optional<uint64_t> earliest, latest;
    bool ours = false, pastEnd = false;
    size_t at = 0;
    while (at < size) {
        if (size - at < 4) {
            pastEnd = true;
            break;
        }
        auto magic = static_cast<uint32_t>(read(bytes, at, 4));
        if (magic == micro::kSampleMarkerMagic) {
            if (size - at < micro::kSampleMarkerSize) {
                pastEnd = true;
                break;
            }
            current = read(bytes, at + micro::kSampleTime, 8);
            at += micro::kSampleMarkerSize;
        } else if (magic == micro::kTaskMagic) {
            if (size - at < micro::kTaskSize) {
                pastEnd = true;
                break;
            }
            auto images = read(bytes, at + micro::kTaskImageCount, 4);
            bool wide = read(bytes, at + micro::kTaskFlags, 4) & micro::kTaskFlag64Bit;
            // The image records behind the task are only stepped over; their count and width serve
            // to find the next record.
            uint64_t length =
                micro::kTaskSize + images * (wide ? micro::kImageRecord64 : micro::kImageRecord32);
            ours = static_cast<pid_t>(read(bytes, at + micro::kTaskPid, 4)) == pid;
            if (ours) {
                // The time range covers only markers followed by a task of this pid, not the whole
                // buffer.
                if (!earliest || current < *earliest)
                    earliest = current;
                if (!latest || current > *latest)
                    latest = current;
            }
            if (length > size - at) {
                pastEnd = true;
                break;
            }
            at += length;
        } else if (magic == micro::kThreadMagic) {
            if (size - at < micro::kThreadFrames) {
                pastEnd = true;
                break;
            }
            // A zero thread ID drops everything gathered so far and returns the error line alone.
            if (read(bytes, at + micro::kThreadId, 8) == 0)
                return "Microfrostframe error: Bad thread ID.\n";
            auto flags = static_cast<uint8_t>(read(bytes, at + micro::kThreadFlags, 1));
            uint64_t kernelCount = read(bytes, at + micro::kThreadKernelFrames, 4);
            uint64_t userCount = read(bytes, at + micro::kThreadUserFrames, 4);
            // Kernel and user frames have separate widths. Two 8-byte kernel frames and three
            // 4-byte user frames take 16 + 12 = 28 bytes after framesAt.
            size_t kernelWidth = (flags & micro::kThreadKernel64) ? 8 : 4;
            size_t userWidth = (flags & micro::kThreadUser64) ? 8 : 4;
            size_t framesAt = (flags & micro::kThreadHasQueueSerial) ? micro::kThreadFramesWithSerial
                                                                     : micro::kThreadFrames;
            uint64_t length = framesAt + kernelCount * kernelWidth + userCount * userWidth;
            // Each thread record of the task is one sample, even if it holds no frames.
            if (ours)
                tree.beginSample();
            if (length > size - at) {
                pastEnd = true;
                break;
            }
            if (ours) {
                const uint8_t *kernel = bytes + at + framesAt;
                const uint8_t *user = kernel + kernelCount * kernelWidth;
                // The outermost frames (all but the innermost n - s + 1) are left out.
                int64_t first = std::min<int64_t>(static_cast<int64_t>(userCount) - framesToSkip,
                                                  static_cast<int64_t>(userCount) - 1);
                // Index 0 is the innermost frame, so counting down adds the outermost kept frame
                // first, as the tree needs. With 10 user frames and framesToSkip 2, first is 8 and
                // only frame 9 is left out; with 1 or less, all ten are kept. Without user frames
                // first is negative and the loop does not run.
                for (int64_t j = first; j >= 0; --j)
                    tree.add(read(user, static_cast<size_t>(j) * userWidth, userWidth), false);
                if (kernelCount > 0) {
                    // Kernel frames continue below the innermost user frame, again from the
                    // outermost inwards. The test comes before the decrement because j is unsigned
                    // and must not go below zero.
                    for (uint64_t j = kernelCount; j-- > 0;)
                        tree.add(read(kernel, j * kernelWidth, kernelWidth), true);
                } else if (uint64_t continuation = read(bytes, at + micro::kThreadContinuation, 8)) {
                    // With no kernel frames recorded, a nonzero continuation address stands in as
                    // a single kernel frame.
                    tree.add(continuation, true);
                }
            }
            at += length;
        } else {
            // An unknown magic gives no length to step over, so the walk ends here. The samples
            // read so far are still printed, unlike after data that runs past the end.
            out += textf("Bad magic 0x%X\n", magic);
            break;
        }
    }
    if (pastEnd)
        return out + "Microfrostframe error: data inconsistant.\n";
    uint32_t samples = tree.samples();
    // Column width for the counts: 250 samples give ceil(2.39...) = 3. Up to one sample needs no
    // padding, and the test keeps zero away from log10.
    int width = samples > 1 ? static_cast<int>(std::ceil(std::log10(static_cast<double>(samples)))) : 0;
    out += textf("Microfrostframes: %d (from %s to %s)\n", static_cast<int>(samples),
                 dateText(earliest.value_or(0)).c_str(), dateText(latest.value_or(0)).c_str());
    out += tree.print(0, width, is64Bit, imageFor);
    return out + "\n";
}

int microFramesToSkip() {
    auto setting = platform::preferences::copyValue("MicroFrostframeFramesToSkip", "com.corvane.Faultledger");
    // A setting of 0 becomes 2, which leaves out one outermost user frame; a setting of 1 leaves
    // out two. A missing or non-integer setting falls back to the default.
    if (setting && setting->isInteger())
        return static_cast<int>(setting->asInt64().value_or(0)) + 2;
    return kDefaultFramesToSkip;
}

// Retries with a buffer half as large again whenever the kernel reports ENOSPC. With 4096-byte
// pages the sizes run 16384, 24576, 36864, 57344, 86016, 131072; the limit is tested before
// rounding, so 129024 passes and becomes 131072, and the next step gives up. Failure yields an
// empty string.
std::string microSnapshotSection(pid_t pid, bool is64Bit, const ImageForAddress &imageFor) {
    size_t capacity = roundToPages(kStartSize);
    for (;;) {
        if (hooks::failAllocation(capacity))
            return {};
        std::vector<uint8_t> buffer(capacity);
        size_t filled = 0;
        int error =
            kernel::stack_snapshot(pid, micro::kFlagMicroSnapshot, buffer.data(), buffer.size(), &filled);
        if (error == ENOSPC) {
            capacity += capacity / 2;
            if (capacity >= kSizeLimit)
                return {};
            capacity = roundToPages(capacity);
            continue;
        }
        if (error != 0 || filled < 1)
            return {};
        // The min keeps the walk inside the buffer even if filled is larger.
        return describeMicroSnapshot(buffer.data(), std::min(filled, buffer.size()), pid, microFramesToSkip(),
                                     is64Bit, imageFor);
    }
}

} // namespace Faultscribe
