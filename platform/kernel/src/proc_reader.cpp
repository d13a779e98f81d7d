/*
 * Reads process facts from /proc and build ids from ELF files. Directory listings supply pids and
 * tids, stat text is parsed into fields, and a process's memory map is reduced to one entry per
 * ELF file. Build ids come from walking a file's note segments, and the caller's map keeps them by
 * path so that a library shared by many processes is read once. Failures show as empty or absent
 * results, since a process may vanish at any step.
 */
#include "proc_reader.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace kernel::proc {

namespace {

// Loops until read returns 0 because /proc delivers long files such as maps in pieces. A failed
// open or read gives an empty or shortened string.
std::string readSmall(const std::string &path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return out;
}

// Sorted because readdir promises no order. A folder that cannot be opened gives an empty list.
std::vector<pid_t> numericEntries(const std::string &folder) {
    std::vector<pid_t> out;
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        return out;
    while (dirent *entry = ::readdir(dir)) {
        char *end = nullptr;
        long value = std::strtol(entry->d_name, &end, 10);
        // The whole name must be a number, so "123" is kept while "self" and "12ab" are not.
        if (end != entry->d_name && *end == '\0' && value > 0)
            out.push_back(static_cast<pid_t>(value));
    }
    ::closedir(dir);
    std::sort(out.begin(), out.end());
    return out;
}

// One body serves both ELF classes, whose structs have the same field names but different sizes.
// Reads use pread with explicit offsets, so the descriptor's position plays no part.
template <typename Header, typename Program, typename Note>
std::optional<UUIDBytes> buildIdIn(int fd, const unsigned char *ident) {
    (void)ident;
    Header header{};
    if (::pread(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header))
        return std::nullopt;
    // The entry size must match the struct, since the table is stepped through by sizeof(Program).
    // The limit on the count bounds the work on a damaged header.
    if (header.e_phentsize != sizeof(Program) || header.e_phnum > 256)
        return std::nullopt;
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        Program program{};
        if (::pread(fd, &program, sizeof program, static_cast<off_t>(header.e_phoff + i * sizeof(Program))) !=
            static_cast<ssize_t>(sizeof program))
            return std::nullopt;
        // Note segments above 64 KiB are passed over, which limits the allocation below.
        if (program.p_type != PT_NOTE || program.p_filesz > (1u << 16))
            continue;
        std::vector<uint8_t> notes(program.p_filesz);
        if (::pread(fd, notes.data(), notes.size(), static_cast<off_t>(program.p_offset)) !=
            static_cast<ssize_t>(notes.size()))
            continue;
        size_t at = 0;
        while (at + sizeof(Note) <= notes.size()) {
            Note note;
            std::memcpy(&note, notes.data() + at, sizeof note);
            // Name and descriptor are each padded to four bytes: a size of 5 takes 8, and a size
            // of 20 stays 20.
            size_t nameSize = (note.n_namesz + 3u) & ~size_t{3};
            size_t descSize = (note.n_descsz + 3u) & ~size_t{3};
            size_t desc = at + sizeof note + nameSize;
            if (desc + descSize > notes.size() || desc < at)
                break;
            // The name size of 4 counts the terminator, so all four bytes of "GNU" and its NUL are
            // compared. Note types are only unique within a name, so both must match.
            if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 &&
                std::memcmp(notes.data() + at + sizeof note, "GNU", 4) == 0) {
                UUIDBytes uuid{};
                // The usual 20-byte SHA-1 id is cut to 16 bytes; a shorter id leaves zeros at the
                // end.
                std::memcpy(uuid.data(), notes.data() + desc, std::min<size_t>(16, note.n_descsz));
                return uuid;
            }
            at = desc + descSize;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<Stat> parseStat(const std::string &text) {
    // The first "(" and last ")" enclose the command, so "7 (a) b) S" gives "a) b".
    auto open = text.find('(');
    auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return std::nullopt;
    Stat stat;
    stat.command = text.substr(open + 1, close - open - 1);
    std::istringstream rest(text.substr(close + 1));
    // Fields from the third on: state ppid pgrp session tty tpgid flags minflt cminflt majflt
    // cmajflt utime stime cutime cstime priority nice threads itrealvalue starttime vsize rss.
    std::string state;
    int64_t skip = 0;
    if (!(rest >> state) || state.empty())
        return std::nullopt;
    stat.state = state[0];
    // Steps over the parent, group, session, terminal and terminal group; the terminal group can
    // be -1, so the skipped values are read as signed.
    for (int i = 0; i < 5; ++i)
        rest >> skip;
    uint64_t flags = 0, cminor = 0, cmajor = 0;
    int64_t cutime = 0, cstime = 0, threads = 0, itreal = 0;
    uint64_t start = 0, vsize = 0;
    // The values are taken by position, so the unused ones must be read too. If one fails, the
    // stream stays failed and the whole line is refused.
    if (!(rest >> flags >> stat.minorFaults >> cminor >> stat.majorFaults >> cmajor >> stat.userTicks >>
          stat.systemTicks >> cutime >> cstime >> stat.priority >> stat.nice >> threads >> itreal >> start >>
          vsize >> stat.residentPages))
        return std::nullopt;
    return stat;
}

std::optional<Stat> readStat(const std::string &path) { return parseStat(readSmall(path)); }

std::vector<pid_t> processesOf(uid_t uid) {
    std::vector<pid_t> out;
    for (pid_t pid : numericEntries("/proc")) {
        struct stat st {};
        if (::stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0 && st.st_uid == uid)
            out.push_back(pid);
    }
    return out;
}

std::vector<pid_t> threadsOf(pid_t pid) { return numericEntries("/proc/" + std::to_string(pid) + "/task"); }

std::optional<UUIDBytes> buildIdOf(const std::string &path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    unsigned char ident[EI_NIDENT] = {};
    std::optional<UUIDBytes> out;
    // Only the identification bytes are read first, since they have the same layout in both
    // classes and tell which structs to use.
    if (::pread(fd, ident, sizeof ident, 0) == EI_NIDENT && std::memcmp(ident, ELFMAG, SELFMAG) == 0) {
        if (ident[EI_CLASS] == ELFCLASS64)
            out = buildIdIn<Elf64_Ehdr, Elf64_Phdr, Elf64_Nhdr>(fd, ident);
        else if (ident[EI_CLASS] == ELFCLASS32)
            out = buildIdIn<Elf32_Ehdr, Elf32_Phdr, Elf32_Nhdr>(fd, ident);
    }
    ::close(fd);
    return out;
}

// Works in two passes: first the lowest address of each mapped path, then the build id of each.
// The order of first appearance in the map is kept.
std::vector<LoadInfo> loadInfos(pid_t pid, std::map<std::string, std::optional<UUIDBytes>> &buildIds) {
    std::istringstream maps(readSmall("/proc/" + std::to_string(pid) + "/maps"));
    std::map<std::string, uint64_t> lowest;
    std::vector<std::string> order;
    std::string line;
    while (std::getline(maps, line)) {
        // Anonymous memory and entries such as "[heap]" hold no slash and are skipped.
        auto slash = line.find('/');
        if (slash == std::string::npos)
            continue;
        std::string path = line.substr(slash);
        // The kernel adds this ten-character suffix when the file is gone; its path could now name
        // nothing or a different file.
        if (path.size() > 10 && path.compare(path.size() - 10, 10, " (deleted)") == 0)
            continue;
        // strtoull stops at the "-" of the address range, which leaves the start address.
        uint64_t start = std::strtoull(line.c_str(), nullptr, 16);
        auto [at, fresh] = lowest.emplace(path, start);
        if (fresh)
            order.push_back(path);
        else
            at->second = std::min(at->second, start);
    }
    std::vector<LoadInfo> out;
    for (const auto &path : order) {
        auto known = buildIds.find(path);
        if (known == buildIds.end()) {
            // Only ELF files count; a file that is not one (a font, a locale archive) is no image.
            int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            bool elf = false;
            if (fd >= 0) {
                char magic[SELFMAG];
                elf = ::pread(fd, magic, SELFMAG, 0) == SELFMAG && std::memcmp(magic, ELFMAG, SELFMAG) == 0;
                ::close(fd);
            }
            if (!elf) {
                // Remembering the refusal as an empty value keeps the file from being opened again
                // for the next process.
                buildIds.emplace(path, std::nullopt);
                continue;
            }
            // An ELF file without a build id is stored as zeros, not as an empty value, because an
            // empty value means "not an image" and would drop it from the result.
            known = buildIds.emplace(path, buildIdOf(path).value_or(UUIDBytes{})).first;
        }
        if (!known->second)
            continue;
        out.push_back({lowest[path], *known->second});
    }
    return out;
}

uint64_t ticksToMach(uint64_t ticks) {
    // Asked for once and kept. The lower bound of 1 guards the division when sysconf fails with
    // -1.
    static const uint64_t perSecond = static_cast<uint64_t>(std::max(1L, ::sysconf(_SC_CLK_TCK)));
    // At 100 ticks a second, one tick is 240000 units.
    return ticks * (24000000 / perSecond);
}

} // namespace kernel::proc
