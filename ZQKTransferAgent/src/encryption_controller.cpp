/*
 * Encrypts or decrypts a file into a new randomly placed temporary file and hands the result to a
 * completion. The public methods check their arguments and pack them into a Work, which run
 * processes on a utility queue. Its Outcome then goes to the main queue, where finish logs it and
 * the completion is called. The Varnisk functions do the cryptography between two streams;
 * encryption yields a key that the caller needs for the later decryption.
 */
#include <ZQKTransferAgent/encryption_controller.h>

#include <ZQKTransferAgent/constants.h>
#include <ZQKTransferAgent/logging.h>

#include <Varnisk/varnisk.h>
#include <ZQKFoundation/file_manager.h>

#include <dispatch/queue.h>
#include <dispatch/run_loop.h>
#include <foundation/file_stream.h>
#include <foundation/path.h>

#include <memory>

namespace zqkagent {

using platform::Data;
using platform::streams::FileReadStream;
using platform::streams::FileWriteStream;

namespace {

constexpr const char *kCategory = "Encryption";
// Starting value of the result in run. It stays when a stream does not open or the framework
// function is absent, and being non-zero it leads to the failure branch.
constexpr long kFunctionMissing = 1;
const platform::Duration kStreamReleaseDelay = platform::seconds(2);

std::string errorText(const platform::streams::FileStream &s) {
    auto [domain, code] = s.streamError();
    return "[" + std::to_string(domain) + ":" + std::to_string(code) + "]";
}

struct Work {
    bool encrypt = true;
    std::string input;
    std::optional<Data> key; // decryption only
    std::string outputName;
};

// The output and key are set only when success is true. The key is filled by encryption alone; a
// decryption leaves it empty, since the caller already has it.
struct Outcome {
    bool success = false;
    std::optional<std::string> output;
    std::optional<Data> key;
};

// The stream work, on the calling (low-priority) thread.
Outcome run(const Work &work) {
    Outcome outcome;
    auto output = zqk::randomTemporaryPath(work.outputName);
    if (!output.ok()) {
        logWarning(kCategory, "Could not make an output path: " + output.error().description());
        return outcome;
    }
    // Shared pointers, so that the delayed block at the end can keep both streams alive after this
    // function has returned.
    auto in = std::make_shared<FileReadStream>(work.input);
    auto out = std::make_shared<FileWriteStream>(*output);
    logInfo(kCategory, "output file name: " + work.outputName + " input URL: " + work.input +
                           " extension: " + platform::pathExtension(work.input) + " random path: " + *output +
                           " output URL: " + *output + " streams: " + in->path() + ", " + out->path());
    long result = kFunctionMissing;
    // The write stream is opened only after the input has opened, so an unreadable input does not
    // get as far as opening an output.
    if (!in->open()) {
        logWarning(kCategory, "Could not open read stream for input file: " + work.input);
    } else if (!out->open()) {
        logWarning(kCategory, "Could not open write stream for output file: " + *output);
    } else {
        logInfo(kCategory, "Successfully opened read stream: " + in->path());
        logInfo(kCategory, "Successfully opened write stream: " + out->path());
        auto &loop = platform::RunLoop::main();
        // The streams are attached to the main run loop although this code runs on a utility queue
        // thread, whose own run loop nobody drives. The removal below must name the same loop and
        // mode.
        in->scheduleInRunLoop(loop, platform::RunLoop::kCommonModes);
        out->scheduleInRunLoop(loop, platform::RunLoop::kCommonModes);
        const auto &functions = varnisk::sharedStreamFunctions();
        if (work.encrypt) {
            Data key;
            if (functions.protect)
                result = functions.protect(in.get(), out.get(), &key);
            logInfo(kCategory, "SecProtectStream result: " + std::to_string(result));
            // The key is kept only on a result of 0, so a key from a failed run never leaves this
            // block.
            if (result == 0)
                outcome.key = std::move(key);
        } else {
            // Dereferences the optional without a test, so a decrypting Work must carry a key.
            // decryptURL ensures this by turning away a missing or empty key before it builds the
            // Work.
            if (functions.expose)
                result = functions.expose(in.get(), out.get(), &*work.key);
            logInfo(kCategory, "SecExposeStream result: " + std::to_string(result));
        }
        // The stream errors are read before the streams are closed, while they still describe the
        // failed run.
        if (result != 0) {
            logInfo(kCategory, "  read error: " + errorText(*in));
            logInfo(kCategory, " write error: " + errorText(*out));
        }
        in->close();
        out->close();
        in->removeFromRunLoop(loop, platform::RunLoop::kCommonModes);
        out->removeFromRunLoop(loop, platform::RunLoop::kCommonModes);
    }
    // Released a little later, as the framework's streams are.
    platform::Queue::main()->asyncAfter(kStreamReleaseDelay, [in, out] {});
    if (result == 0) {
        outcome.success = true;
        outcome.output = *output;
    } else {
        // A failed run may leave a partly written file, so the output is removed and its path is
        // not reported. The removal result is ignored because the file may not exist at all; the
        // check that follows warns only if something is really left.
        outcome.key.reset();
        (void)zqk::removeTemporaryPath(*output);
        if (platform::files::exists(*output))
            logWarning(kCategory, "Could not remove the failed output: " + *output);
    }
    return outcome;
}

void finish(const Work &work, const Outcome &o) {
    const char *what = work.encrypt ? "encrypting" : "decrypting";
    const int64_t failed = work.encrypt ? kEncryptionFailed : kDecryptionFailed;
    if (o.success)
        logInfo(kCategory, std::string("Succeeded ") + what + " input URL: " + work.input +
                               "    output URL: " + o.output.value_or("(null)"));
    else
        logInfo(kCategory, std::string("** Failed ") + what + " input URL: " + work.input +
                               "    output URL: (null)     result: " + std::to_string(failed));
}

// Picks the name for the temporary output. A non-empty requested name wins, else the last part of
// the input path is used: "/tmp/a.jpg" without a requested name gives "a.jpg". An empty or "/"
// last part falls back to the fixed name, for decryption as well.
std::string nameFor(const std::string &input, const std::optional<std::string> &outputFileName) {
    if (outputFileName && !outputFileName->empty())
        return *outputFileName;
    std::string last = platform::lastPathComponent(input);
    return last.empty() || last == "/" ? "encryptedData" : last;
}

} // namespace

ZQKTransferEncryptionController &ZQKTransferEncryptionController::sharedInstance() {
    static ZQKTransferEncryptionController instance;
    return instance;
}

void ZQKTransferEncryptionController::encryptURL(const std::optional<std::string> &path,
                                                 EncryptCompletion completion) {
    // The completion is the only way to return the output path and the key, so without one no work
    // is started.
    if (!completion)
        return;
    // This answer comes at once, on the caller's thread and before the method returns. Results of
    // real work arrive later on the main queue, so callers must cope with both.
    if (!path)
        return completion(std::nullopt, false, std::nullopt, std::nullopt, kEncryptionFailed);
    logInfo(kCategory, "Request to encrypt data at url: " + *path);
    Work work{true, *path, std::nullopt, nameFor(*path, std::nullopt)};
    // The Work is captured by value because the caller's arguments may be gone when the block
    // runs.
    platform::Queue::global(platform::QoS::Utility)->async([work, completion = std::move(completion)] {
        Outcome o = run(work);
        platform::Queue::main()->async([work, o, completion] {
            finish(work, o);
            completion(work.input, o.success, o.output, o.key, o.success ? 0 : kEncryptionFailed);
        });
    });
}

void ZQKTransferEncryptionController::decryptURL(const std::optional<std::string> &path,
                                                 const std::optional<Data> &key,
                                                 const std::optional<std::string> &outputFileName,
                                                 DecryptCompletion completion) {
    if (!completion)
        return;
    if (!path)
        return completion(std::nullopt, false, std::nullopt, kDecryptionFailed);
    logInfo(kCategory, "Request to decrypt data at url: " + *path);
    // Refused before any work is queued, since run relies on the key being there. The answer is
    // immediate, and unlike the null path case it gives the input path back.
    if (!key || key->empty())
        return completion(*path, false, std::nullopt, kDecryptionFailed);
    Work work{false, *path, key, nameFor(*path, outputFileName)};
    platform::Queue::global(platform::QoS::Utility)->async([work, completion = std::move(completion)] {
        Outcome o = run(work);
        platform::Queue::main()->async([work, o, completion] {
            finish(work, o);
            completion(work.input, o.success, o.output, o.success ? 0 : kDecryptionFailed);
        });
    });
}

} // namespace zqkagent
