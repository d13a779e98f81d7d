// The stream format as a reader meets it. Input: a mode byte, then bytes. Mode 0: the bytes are a
// sealed stream opened with a fixed key, which must fail or give no more than it holds, never
// overrun. Mode 1: the bytes are a plaintext, sealed and opened again, which must give it back.
#include <Varnisk/stream_protection.h>

#include <foundation/device_root.h>
#include <foundation/files.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

using namespace platform;
using platform::streams::FileReadStream;
using platform::streams::FileWriteStream;

namespace {

// One private device root for the run, removed at its end.
std::string root;
bool prepared = [] {
    char folder[] = "/tmp/varnisk-fuzz-XXXXXX";
    if (!::mkdtemp(folder))
        std::abort();
    root = folder;
    ::setenv("DEVICE_ROOT", folder, 1);
    std::atexit([] { std::filesystem::remove_all(root); });
    return device::prepareLayout().ok();
}();

Data readAll(const std::string &path) { return files::readFile(path).valueOr(Data{}); }

long expose(const std::string &in, const std::string &out, const Data &key) {
    (void)files::removeItem(out);
    FileReadStream r(in);
    FileWriteStream w(out);
    if (!r.open() || !w.open())
        std::abort();
    return varnisk::exposeStream(r, w, key);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!prepared || size == 0)
        return 0;
    const Data bytes(data + 1, data + size);
    const std::string in = "/tmp/in", sealed = "/tmp/sealed", out = "/tmp/out";
    (void)files::removeItem(in);
    if (!files::writeAtomically(in, bytes).ok())
        std::abort();
    if (data[0] % 2 == 0) {
        const Data key(varnisk::kKeySize, 0x5a);
        const long result = expose(in, out, key);
        if (result == 0 && readAll(out).size() > bytes.size())
            std::abort();
        return 0;
    }
    (void)files::removeItem(sealed);
    Data key;
    {
        FileReadStream r(in);
        FileWriteStream w(sealed);
        if (!r.open() || !w.open() || varnisk::protectStream(r, w, key) != 0)
            std::abort();
    }
    if (expose(sealed, out, key) != 0 || readAll(out) != bytes)
        std::abort();
    return 0;
}
