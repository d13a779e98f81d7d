/*
 * Splits spool bytes into typed blocks and joins them into sets of snapshot, priority list and
 * strings. Blocks are first collected by type, then paired by position within their type. Damage
 * ends the reading but keeps the blocks before it, and is described to the caller if a string was
 * passed.
 */
#include <stallmond/log.h>
#include <stallmond/spool.h>

#include <cstring>

namespace stallmond {

// The file header that SpoolWriter puts first is not skipped here, so bytes must already start at
// a block.
std::vector<BlockSet> readBlockSets(const uint8_t *bytes, size_t length, std::string *damage) {
    std::vector<std::vector<uint8_t>> snapshots, lists;
    std::vector<std::string> strings;
    size_t position = 0;
    auto say = [&](std::string text) {
        if (damage)
            *damage = std::move(text);
    };
    while (position < length) {
        if (length - position < 8) {
            say("File truncted mid-block");
            break;
        }
        uint32_t type = 0, blockLength = 0;
        std::memcpy(&type, bytes + position, 4);
        std::memcpy(&blockLength, bytes + position + 4, 4);
        if (type != kBlockStackSnapshot && type != kBlockStrings && type != kBlockPriorityList) {
            say(textf("Bad header type: %d.", static_cast<int>(type)));
            break;
        }
        // The stored length includes the 8-byte block header. Lengths below 8 must be refused
        // before the subtractions that follow, which would otherwise wrap.
        if (blockLength > kMaximumBlockLength || blockLength < 8) {
            say(textf("Failed to allocate block for arhang, size %d.", static_cast<int>(blockLength)));
            break;
        }
        if (blockLength - 8 > length - position - 8) {
            say(textf("Contents of block (type %d.) truncated.", static_cast<int>(type)));
            break;
        }
        const uint8_t *payload = bytes + position + 8;
        size_t payloadLength = blockLength - 8;
        if (type == kBlockStackSnapshot) {
            // Blocks over the maximum are dropped but still stepped over, so reading goes on
            // behind them.
            if (snapshots.size() < kMaximumSetsInSequence)
                snapshots.emplace_back(payload, payload + payloadLength);
            else
                logAlways(textf("Ignoring frostframe - saw more than %d (MAX_FROSTFRAMES_IN_SEQUENCE)",
                                static_cast<int>(kMaximumSetsInSequence)));
        } else if (type == kBlockPriorityList) {
            if (lists.size() < kMaximumSetsInSequence)
                lists.emplace_back(payload, payload + payloadLength);
        } else if (strings.size() < kMaximumSetsInSequence) {
            // The text ends at the first zero byte, or at the end of the payload if there is none.
            const void *zero = std::memchr(payload, 0, payloadLength);
            size_t textLength =
                zero ? static_cast<size_t>(static_cast<const uint8_t *>(zero) - payload) : payloadLength;
            strings.emplace_back(reinterpret_cast<const char *>(payload), textLength);
        }
        position += blockLength;
    }
    std::vector<BlockSet> sets;
    // Three snapshots, two lists and three strings give two sets; what is left over is dropped.
    size_t complete = std::min({snapshots.size(), lists.size(), strings.size()});
    for (size_t n = 0; n < complete; ++n) {
        BlockSet set;
        set.snapshot = std::move(snapshots[n]);
        // The last 8 bytes are the time that writeSet appended behind the snapshot. A shorter
        // payload is left whole and machTime is not set.
        if (set.snapshot.size() >= 8) {
            std::memcpy(&set.machTime, set.snapshot.data() + set.snapshot.size() - 8, 8);
            set.snapshot.resize(set.snapshot.size() - 8);
        }
        set.priorityList = std::move(lists[n]);
        set.strings = std::move(strings[n]);
        sets.push_back(std::move(set));
    }
    // Written only if no earlier message is there, so a description of damage is not replaced by
    // this more general one.
    if (complete == 0 && (!snapshots.empty() || !lists.empty() || !strings.empty()) && damage &&
        damage->empty())
        *damage = textf("File well-formed, but doesn't include all blocktypes needed for a frostframe. "
                        "frostframes=%d, strings %s, skarve priority list %s",
                        static_cast<int>(snapshots.size()), strings.empty() ? "missing" : "present",
                        lists.empty() ? "missing" : "present");
    return sets;
}

} // namespace stallmond
