// Scratch files for the audio benches and the NumPy script they run on them.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace bench {

// The folder is both where the data files go and the one argument the script gets, so scripts open
// their files under sys.argv[1].
class AudioScratch {
public:
    AudioScratch() {
        char pattern[] = "/tmp/audio-bench-XXXXXX";
        folder_ = ::mkdtemp(pattern) ? pattern : "/tmp";
    }
    ~AudioScratch() { (void)std::system(("rm -rf '" + folder_ + "'").c_str()); }
    std::string path(const std::string &name) const { return folder_ + "/" + name; }
    void write(const std::string &name, const std::string &bytes) const {
        FILE *f = std::fopen(path(name).c_str(), "wb");
        if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
            std::abort();
        std::fclose(f);
    }
    // Writes the elements' raw bytes in native order with no header, so T has to be trivially
    // copyable and the script must name the matching dtype, as np.float32 for float. The reader
    // gets the length from the file size: 441,000 floats make 1,764,000 bytes.
    template <typename T> void writeArray(const std::string &name, const std::vector<T> &values) const {
        write(name, std::string(reinterpret_cast<const char *>(values.data()), values.size() * sizeof(T)));
    }
    // Runs the script with the system's python3 (Debian's, which has python3-numpy) and answers what
    // it printed.
    std::string python(const std::string &script) const {
        write("script.py", script);
        const std::string python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
        FILE *pipe = ::popen((python + " '" + path("script.py") + "' '" + folder_ + "'").c_str(), "r");
        if (!pipe)
            std::abort();
        std::string out;
        char buffer[4096];
        size_t n;
        // Reading to the end before pclose keeps the script from blocking on a full pipe. Only its
        // standard output lands here; error text goes straight to the bench's own stderr.
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        if (::pclose(pipe) != 0) {
            std::fprintf(stderr, "bench: python3 with NumPy failed:\n%s\n", out.c_str());
            std::exit(1);
        }
        return out;
    }

private:
    std::string folder_;
};

} // namespace bench
