// The purge over any tree the bytes describe (folders, files, links out and up, hard links across
// folders and to files outside, FIFOs, non-UTF-8 and repeated names) and any ask: nothing outside
// the four log folders changes, and what the purge says it freed is never more than the bytes of
// the files that are really gone.
#include <SweeporaSystemFiles/purge_service.h>

#include <foundation/device_root.h>
#include <foundation/files.h>
#include <foundation/log.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Root {
    std::string path;
    Root() {
        char templ[] = "/tmp/fuzz-sweepora-XXXXXX";
        path = ::mkdtemp(templ);
        ::setenv("DEVICE_ROOT", path.c_str(), 1);
        (void)platform::device::prepareLayout();
        // The system log lives in "/var/log": kept out, so the tree is only what the input made.
        platform::log::setSystemLogCannotOpen(true);
    }
    ~Root() { fs::remove_all(path); }
    std::string host(const std::string &device) const { return path + device; }
};

class Input {
public:
    Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    bool more() const { return at_ < size_; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }

private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
};

const char *const kFolders[] = {"/private/var/log", "/private/var/logs", "/private/var/mobile/Library/Logs",
                                "/private/var/root/Library/Logs"};

std::string name(Input &in) {
    static const char *const names[] = {"system.log", "a", "b", "Sweepora", "..x", "sub", "crash.ips", "log"};
    uint8_t b = in.byte();
    switch (b % 4) {
    case 0:
        return names[(b >> 2) % 8];
    case 1:
        return std::string("bad\xff") + std::to_string(b >> 2); // not UTF-8
    case 2:
        return std::string(1 + (b >> 2) % 200, 'n');
    default:
        return "f" + std::to_string(b >> 2);
    }
}

// Builds the tree under the four folders; folders outside hold what links may point at.
void build(Input &in, const Root &root) {
    fs::create_directories(root.host("/private/var/mobile/Documents/keep"));
    std::ofstream(root.host("/private/var/mobile/Documents/keep/precious")) << "precious";
    std::ofstream(root.host("/private/var/mobile/Documents/outside")) << "outside";
    std::vector<std::string> files = {root.host("/private/var/mobile/Documents/outside")};
    std::string cwd = root.host(kFolders[0]);
    std::string top = cwd;
    for (const char *f : kFolders)
        fs::create_directories(root.host(f));
    std::error_code ec;
    for (int ops = 0; in.more() && ops < 200; ++ops) {
        uint8_t op = in.byte();
        std::string path = cwd + "/" + name(in);
        struct stat taken {};
        if (::lstat(path.c_str(), &taken) == 0 && op % 9 != 5)
            continue; // a name already made (opening a FIFO made earlier to write would wait for ever)
        switch (op % 9) {
        case 0:
            fs::create_directory(path, ec);
            break;
        case 1: {
            std::ofstream out(path, std::ios::binary);
            out << std::string(static_cast<size_t>(in.byte()) * 97, 'x');
            files.push_back(path);
            break;
        }
        case 2: {
            // Absolute targets mean the device's paths, none of which the host has: should a link ever
            // be followed, it leads into the root or nowhere, never into the host's own folders.
            static const char *const targets[] = {"/var/mobile/Documents",
                                                  "/var/mobile/Documents/outside",
                                                  "..",
                                                  "../../..",
                                                  "/private/var/mobile/Documents/keep",
                                                  "keep",
                                                  "a",
                                                  "/var/mobile/Documents/keep/precious"};
            fs::create_symlink(targets[in.byte() % 8], path, ec);
            break;
        }
        case 3:
            if (!files.empty())
                fs::create_hard_link(files[in.byte() % files.size()], path, ec);
            break;
        case 4:
            ::mkfifo(path.c_str(), 0644);
            break;
        case 5:
            if (fs::is_directory(fs::symlink_status(path, ec)))
                cwd = path;
            else if (fs::create_directory(path, ec))
                cwd = path;
            break;
        case 6:
            if (cwd != top)
                cwd = fs::path(cwd).parent_path().string();
            break;
        case 7:
            top = cwd = root.host(kFolders[in.byte() % 4]);
            break;
        default:
            // A top-level folder that is something else.
            if (in.byte() % 8 == 0) {
                fs::remove_all(root.host(kFolders[1]), ec);
                fs::create_symlink("/var/mobile/Documents", root.host(kFolders[1]), ec);
                if (top == root.host(kFolders[1]))
                    top = cwd = root.host(kFolders[0]);
            }
            break;
        }
    }
}

bool under(const fs::path &p, const std::string &base) {
    auto rel = p.lexically_relative(base);
    return !rel.empty() && *rel.begin() != "..";
}

// Everything outside the four folders, and the files inside them by inode with their bytes.
struct Snapshot {
    std::map<std::string, std::string> outside;
    std::map<ino_t, uint64_t> insideFiles;
    std::set<ino_t> everywhere;
};

Snapshot snapshot(const Root &root) {
    Snapshot s;
    std::vector<std::string> folders;
    for (const char *f : kFolders)
        folders.push_back(root.host(f));
    const std::string logFolder = root.host("/private/var/mobile/Library/Logs/Sweepora");
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root.path, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        fs::path p = it->path();
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0)
            continue;
        s.everywhere.insert(st.st_ino);
        bool inside = false;
        for (const auto &f : folders)
            inside = inside || under(p, f) || p == f;
        if (inside) {
            if (!S_ISDIR(st.st_mode) && !under(p, logFolder))
                s.insideFiles[st.st_ino] = static_cast<uint64_t>(st.st_blocks) * 512;
            continue;
        }
        std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_nlink > 0);
        if (S_ISREG(st.st_mode)) {
            std::ifstream in(p, std::ios::binary);
            what += " " + std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        } else if (S_ISLNK(st.st_mode)) {
            what += " -> " + fs::read_symlink(p, ec).string();
        }
        if (p.filename() != ".device-clock")
            s.outside[p.string()] = what;
    }
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Root root;
    static SweeporaSystemFiles::PurgeService service;
    std::error_code ec;
    for (const char *f : kFolders)
        fs::remove_all(root.host(f), ec);
    fs::remove_all(root.host("/private/var/mobile/Documents"), ec);
    fs::remove_all(root.host("/private/var/mobile/kept"), ec);
    Input in(data, size);
    int64_t ask = (static_cast<int64_t>(in.byte()) << 12) | (static_cast<int64_t>(in.byte()) << 4);
    build(in, root);
    Snapshot before = snapshot(root);
    int64_t freed = service.purge(ask, 4);
    Snapshot after = snapshot(root);
    if (after.outside != before.outside)
        std::abort(); // something outside the four folders changed
    uint64_t gone = 0;
    for (const auto &[inode, bytes] : before.insideFiles)
        if (!after.everywhere.count(inode))
            gone += bytes;
    if (freed < 0 || static_cast<uint64_t>(freed) > gone)
        std::abort(); // counted more than went
    return 0;
}
