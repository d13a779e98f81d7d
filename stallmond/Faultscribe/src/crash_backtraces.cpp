// Every thread's backtrace from one sampling of the crashed process, symbolicated when asked for;
// an abort frame on signal 6 makes its thread the crashed one.
#include "crash_log.h"

#include <Faultscribe/crash_report.h>

#include <Addrlore/symbolicator.h>
#include <stallmond/log.h>

namespace Faultscribe {

using platform::log::Level;
using stallmond::textf;

// Appends one entry per sampled thread to both backtraces and threadNames, in the sampler's order;
// crashedThread and highlightedThread are indexes into that order.
void CrashReport::extractBacktraceInfo(Addrlore::Symbolicator &symbolicator) {
    // Without symbolication the frames carry addresses alone, and the checks by symbol name below
    // (dyld failure, exec failure, abort) do not run.
    const bool symbolicate = symbolicateCrashes();
    Addrlore::SamplerOptions options;
    options.symbolLookup = symbolicate;
    options.threadsStopped = true;
    std::vector<Addrlore::SampledThread> threads;
    try {
        threads = Addrlore::sampleThreads(task_, options);
        // An empty sample is only a warning: the loop is skipped and crashedThread keeps its
        // earlier value.
        if (threads.empty())
            crashLog(Level::Warning, textf("The thread sampler returned no stacks for %s[%d]",
                                           data_.processName.c_str(), data_.pid));
        data_.backtraces.reserve(threads.size());
        data_.threadNames.reserve(threads.size());
        size_t longest = 0;
        for (size_t i = 0; i < threads.size(); ++i) {
            const auto &thread = threads[i];
            const auto index = static_cast<int32_t>(i);
            if (thread.port == thread_)
                data_.crashedThread = index;
            // Highlights the deepest stack. The first thread always sets a value, and the strict
            // comparison leaves a tie with the earlier thread: depths 5, 9, 9 highlight index 1.
            if (i == 0 || thread.frames.size() > longest) {
                data_.highlightedThread = index;
                longest = thread.frames.size();
            }
            std::string name = thread.name;
            // Two spaces separate the parts when both exist: "worker  Dispatch queue: q". Without
            // a thread name the text starts at "Dispatch queue".
            if (!thread.queueName.empty())
                name += (name.empty() ? "" : "  ") + std::string("Dispatch queue: ") + thread.queueName;
            data_.threadNames.push_back(name);
            std::vector<Frame> frames;
            for (size_t j = 0; j < thread.frames.size(); ++j) {
                Frame frame;
                uint64_t address = thread.frames[j];
                // For a 32-bit process the upper half is dropped and bit 0 cleared, since on ARM
                // that bit marks Thumb code and is not part of the address: 0x8001 is stored as
                // 0x8000.
                frame.address = data_.is64Bit ? address : (address & 0xffffffffu) & ~uint64_t{1};
                if (symbolicate) {
                    auto symbol = symbolicator.symbolForAddress(address);
                    if (symbol && !symbol->name.empty()) {
                        // These two names count just in the top frame of the thread already known
                        // as crashed; deeper frames or other threads do not set the flags.
                        if (j == 0 && index == data_.crashedThread) {
                            if (symbol->name == "dyld_fatal_error")
                                data_.fatalDyldError = true;
                            if (symbol->name == "___NEW_PROCESS_COULD_NOT_BE_EXECD___")
                                data_.execFailure = true;
                        }
                        // The index test stops a second abort frame in the same stack from
                        // fetching the registers again. If several threads contain an abort frame,
                        // the last of them becomes the crashed one.
                        if (data_.signal == 6 && (symbol->name == "abort" || symbol->name == "__abort") &&
                            data_.crashedThread != index) {
                            data_.crashedThread = index;
                            // Moving thread_ along with the index matters for the port comparison
                            // at the top of the loop: otherwise the originally reported thread, if
                            // it came later, would take crashedThread back.
                            thread_ = thread.port;
                            std::vector<uint32_t> state;
                            // The registers must belong to the new crashed thread. When reading
                            // them fails, the error is logged and the earlier state stays; on
                            // success at most kMaximumThreadStateWords words are kept.
                            if (int e = kernel::taskInspector().threadState(task_, thread_,
                                                                            data_.threadStateFlavor, &state))
                                crashLog(Level::Error, textf("thread_get_state() returned %d: %s", e,
                                                             kernel::errorText(e).c_str()));
                            else
                                data_.threadState.assign(
                                    state.begin(),
                                    state.begin() + static_cast<std::ptrdiff_t>(
                                                        std::min(state.size(), kMaximumThreadStateWords)));
                        }
                        frame.symbol = symbol->name;
                        frame.symbolStart = symbol->start;
                        frame.sourceFile = symbol->sourceFile;
                        frame.sourceLine = symbol->sourceLine;
                    }
                }
                frames.push_back(std::move(frame));
            }
            // Pushed even when the thread has no frames, so that backtraces and threadNames stay
            // aligned by index.
            data_.backtraces.push_back(std::move(frames));
        }
    } catch (const Addrlore::PlatformException &e) {
        crashLog(Level::Error,
                 textf("[CrashReport _extractBacktraceInfoUsingSymbolicator:] caught exception: %s %s",
                       e.what(), e.callStack().c_str()));
        // Passed on to the caller after logging; threads already appended to data_ remain there.
        throw;
    }
}

} // namespace Faultscribe
