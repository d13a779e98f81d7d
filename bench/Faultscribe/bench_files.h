// Scratch files and commands of the report writers' benches.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace bench {

// A scratch folder removed at the end.
class Scratch {
public:
    Scratch() {
        // mkdtemp replaces the X's in place, so the pattern has to be a writable array and holds
        // the real folder name afterwards.
        char pattern[] = "/tmp/faultscribe-bench-XXXXXX";
        folder_ = ::mkdtemp(pattern) ? pattern : "/tmp";
    }
    ~Scratch() { (void)std::system(("rm -rf '" + folder_ + "'").c_str()); }
    std::string path(const std::string &name) const { return folder_ + "/" + name; }
    void write(const std::string &name, const void *bytes, size_t size) const {
        FILE *f = std::fopen(path(name).c_str(), "wb");
        if (!f)
            std::abort();
        std::fwrite(bytes, 1, size, f);
        std::fclose(f);
    }

private:
    std::string folder_;
};

// The command goes through the shell, so callers put their own quotes around paths. A nonzero
// status, such as cmp's 1 for differing files, ends the whole bench with status 1.
inline void run(const std::string &command) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "bench: command failed: %s\n", command.c_str());
        std::exit(1);
    }
}

} // namespace bench
