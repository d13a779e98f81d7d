/*
 * Makes, measures and records real files in the test's temporary device root. The methods take
 * device paths and turn them into host paths through root().hostPath; manifest() gives paths back
 * relative to the root's top. Nothing is kept between calls, so each one sees the disk as it is
 * then, and two manifests taken around an operation show what it changed.
 */
#include "fixture.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>

namespace storage_test {

namespace fs = std::filesystem;

void StorageTest::makeFile(std::string_view devicePath, uint64_t bytes) {
    fs::path host = root().hostPath(devicePath);
    fs::create_directories(host.parent_path());
    std::ofstream out(host, std::ios::binary | std::ios::trunc);
    std::string chunk(64 * 1024, 'l');
    for (uint64_t left = bytes; left > 0;) {
        // Real bytes go out, at most 64 KiB at a time: 100000 bytes are written as 65536 and then
        // 34464.
        auto n = static_cast<std::streamsize>(std::min<uint64_t>(left, chunk.size()));
        out.write(chunk.data(), n);
        left -= static_cast<uint64_t>(n);
    }
}

uint64_t StorageTest::allocated(std::string_view devicePath) {
    struct stat st {};
    if (::lstat(root().hostPath(devicePath).c_str(), &st) != 0)
        return 0;
    return static_cast<uint64_t>(st.st_blocks) * 512;
}

bool StorageTest::exists(std::string_view devicePath) {
    struct stat st {};
    return ::lstat(root().hostPath(devicePath).c_str(), &st) == 0;
}

std::map<std::string, std::string> StorageTest::manifest(const std::vector<std::string> &excluded) {
    std::map<std::string, std::string> out;
    std::vector<fs::path> skipped;
    for (const auto &e : excluded)
        skipped.push_back(fs::path(root().hostPath(e)).lexically_normal());
    const fs::path top(root().path());
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(top, fs::directory_options::none, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        fs::path p = it->path().lexically_normal();
        bool skip = std::any_of(skipped.begin(), skipped.end(), [&](const fs::path &s) {
            // The relative path of an excluded item itself is "." and that of an item below it has
            // no leading "..", so both are skipped. With "/var/log" excluded, "/var/logs" gives
            // "../logs" and stays in.
            auto rel = p.lexically_relative(s);
            return !rel.empty() && *rel.begin() != "..";
        });
        if (skip) {
            if (it->is_directory(ec) && !it->is_symlink(ec))
                it.disable_recursion_pending();
            continue;
        }
        std::string what;
        // Links are tested first, because is_regular_file and is_directory follow them and would
        // describe the target.
        if (it->is_symlink(ec)) {
            what = "link -> " + fs::read_symlink(p, ec).string();
        } else if (it->is_regular_file(ec)) {
            std::ifstream in(p, std::ios::binary);
            std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // std::hash need only agree within one run of the program, so manifests can be
            // compared there but not stored.
            what = "file " + std::to_string(contents.size()) + " " +
                   std::to_string(std::hash<std::string>()(contents));
        } else if (it->is_directory(ec)) {
            what = "folder";
        } else {
            what = "other";
        }
        out[p.lexically_relative(top).string()] = what;
    }
    return out;
}

std::vector<std::string> StorageTest::names(std::string_view devicePath) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(root().hostPath(devicePath), ec))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace storage_test
