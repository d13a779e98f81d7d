// The module's face: the two stream functions by their C names.
#include <Varnisk/stream_protection.h>
#include <Varnisk/varnisk.h>

// The C name and default visibility let dlsym find this function; the name must stay equal to the
// string that loadStreamFunctions looks up.
extern "C" __attribute__((visibility("default"))) long
SecProtectStream(platform::streams::FileReadStream *in, platform::streams::FileWriteStream *out,
                 platform::Data *key) {
    // The pointers are checked here because the function behind takes references, which cannot be
    // null.
    if (!in || !out || !key)
        return varnisk::kStreamParameterError;
    return varnisk::protectStream(*in, *out, *key);
}

extern "C" __attribute__((visibility("default"))) long
SecExposeStream(platform::streams::FileReadStream *in, platform::streams::FileWriteStream *out,
                const platform::Data *key) {
    if (!in || !out || !key)
        return varnisk::kStreamParameterError;
    return varnisk::exposeStream(*in, *out, *key);
}
