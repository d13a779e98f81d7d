// The Linux symbolicator and thread sampler over libdw: the modules of /proc/<pid>/maps, names
// from each file's own symbol tables and lines from its own DWARF (no separate debug files).
#include <Addrlore/symbolicator.h>

#include <elfutils/libdwfl.h>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <gelf.h>
#include <unistd.h>

namespace Addrlore {

namespace {

// A return of -1 tells libdwfl that no separate debug file was found.
int noSeparateDebugInfo(Dwfl_Module *, void **, const char *, Dwarf_Addr, const char *, const char *,
                        GElf_Word, char **) {
    return -1;
}

// A file's DWARF is read from the file itself when it carries it; no separate debug file is
// searched for (that search is most of a cold walk's cost).
const Dwfl_Callbacks kCallbacks = {dwfl_linux_proc_find_elf, noSeparateDebugInfo, nullptr, nullptr};

// "/usr/lib/libc.so.6" gives "libc.so.6"; a name without a slash, such as "[vdso]", comes back
// whole.
std::string lastComponent(const std::string &path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reads the machine field of the module's ELF header. A module whose file cannot be opened or
// parsed gives "unknown", as does a machine not listed. The Elf handle belongs to the module and
// is not closed here.
std::string cpuTypeName(Dwfl_Module *module) {
    GElf_Addr bias = 0;
    Elf *elf = dwfl_module_getelf(module, &bias);
    GElf_Ehdr header{};
    if (!elf || !gelf_getehdr(elf, &header))
        return "unknown";
    switch (header.e_machine) {
    case EM_X86_64:
        return "x86_64";
    case EM_386:
        return "i386";
    case EM_AARCH64:
        return "arm64";
    case EM_ARM:
        return "armv7";
    default:
        return "unknown";
    }
}

// Holds one libdwfl session whose module list is fixed at construction, so libraries loaded later
// are not seen. The constructor cannot report failure directly; makeLinuxSymbolicator checks ok()
// before handing the object out, and the lookups rely on that.
class LinuxSymbolicator final : public Symbolicator {
public:
    LinuxSymbolicator(pid_t pid, bool symbols) : symbols_(symbols) {
        dwfl_ = dwfl_begin(&kCallbacks);
        if (!dwfl_)
            return;
        // The report call returns 0 on success and either -1 or a positive errno on failure, hence
        // the comparison with 0. Closing the report settles the module list that the lookups
        // search.
        if (dwfl_linux_proc_report(dwfl_, pid) != 0 || dwfl_report_end(dwfl_, nullptr, nullptr) != 0) {
            dwfl_end(dwfl_);
            dwfl_ = nullptr;
            return;
        }
        char path[4096];
        // readlink adds no terminating zero, so the string is built from the returned length. On
        // failure the path stays empty and ownerNamed cannot recognise the executable.
        ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), path, sizeof path - 1);
        if (n > 0)
            executable_.assign(path, static_cast<size_t>(n));
    }
    // Ends the session along with its modules. Owners and symbols already returned stay valid
    // because their text was copied into strings.
    ~LinuxSymbolicator() override {
        if (dwfl_)
            dwfl_end(dwfl_);
    }
    bool ok() const { return dwfl_ != nullptr; }

    void forEachOwner(const std::function<void(const SymbolOwner &)> &visit) override {
        for (Dwfl_Module *module : modules())
            visit(ownerOf(module));
    }

    std::optional<SymbolOwner> ownerNamed(const std::string &name) override {
        for (Dwfl_Module *module : modules()) {
            SymbolOwner owner = ownerOf(module);
            // The core runtime name stands for the module whose path is the executable's. The
            // check for an empty path matters because a module without any name also has an empty
            // path and would otherwise match.
            bool core = name == kCoreRuntimeOwner && !executable_.empty() && owner.path == executable_;
            if (core || owner.name == name)
                return owner;
        }
        return std::nullopt;
    }

    std::vector<Symbol> symbolsWithMangledName(const SymbolOwner &owner,
                                               const std::string &mangled) override {
        std::vector<Symbol> out;
        if (!symbols_ || owner.regions.empty())
            return out;
        // The owner is turned back into a module through its region's start address, so it must
        // describe the same process. An owner without a region has no symbols to offer.
        Dwfl_Module *module = dwfl_addrmodule(dwfl_, owner.regions.front().start);
        if (!module)
            return out;
        int count = dwfl_module_getsymtab(module);
        // Entry 0 of an ELF symbol table is the reserved null symbol. A failed table read gives a
        // negative count, and the loop then does not run.
        for (int i = 1; i < count; ++i) {
            GElf_Sym sym{};
            GElf_Addr address = 0;
            const char *name = dwfl_module_getsym_info(module, i, &sym, &address, nullptr, nullptr, nullptr);
            // Undefined entries are imports defined in another module, so they are skipped. The
            // underscore is added before comparing: "_main" finds the ELF symbol "main". Several
            // matches are possible and all are returned.
            if (!name || *name == '\0' || sym.st_shndx == SHN_UNDEF || mangled != std::string("_") + name)
                continue;
            Symbol symbol;
            symbol.name = name;
            symbol.mangledName = mangled;
            // This address is already shifted to where the module is mapped, while sym.st_value
            // keeps the file's own value.
            symbol.start = address;
            symbol.length = sym.st_size;
            out.push_back(std::move(symbol));
        }
        return out;
    }

    std::optional<Symbol> symbolForAddress(uint64_t address) override {
        // An images-only symbolicator takes the same way out as an address outside every module.
        Dwfl_Module *module = symbols_ ? dwfl_addrmodule(dwfl_, address) : nullptr;
        if (!module)
            return std::nullopt;
        GElf_Off offset = 0;
        GElf_Sym sym{};
        const char *name = dwfl_module_addrinfo(module, address, &offset, &sym, nullptr, nullptr, nullptr);
        if (!name || *name == '\0')
            return std::nullopt;
        Symbol symbol;
        symbol.name = name;
        symbol.mangledName = std::string("_") + name;
        // The offset is the distance from the symbol's start: address 0x1234 with offset 0x34
        // gives a start of 0x1200.
        symbol.start = address - offset;
        symbol.length = sym.st_size;
        if (Dwfl_Line *line = dwfl_module_getsrc(module, address)) {
            int lineNumber = 0;
            const char *file = dwfl_lineinfo(line, nullptr, &lineNumber, nullptr, nullptr, nullptr);
            if (file && lineNumber > 0) {
                symbol.sourceFile = lastComponent(file);
                symbol.sourceLine = static_cast<uint32_t>(lineNumber);
            }
        }
        return symbol;
    }

private:
    std::vector<Dwfl_Module *> modules() const {
        std::vector<Dwfl_Module *> out;
        // The callback is a plain C function pointer, so the lambda captures nothing and gets the
        // vector through the argument pointer.
        dwfl_getmodules(
            dwfl_,
            [](Dwfl_Module *module, void **, const char *, Dwarf_Addr, void *arg) -> int {
                static_cast<std::vector<Dwfl_Module *> *>(arg)->push_back(module);
                return DWARF_CB_OK;
            },
            &out, 0);
        // libdw lists modules from the highest address down; owners go in load (address) order.
        std::reverse(out.begin(), out.end());
        return out;
    }

    SymbolOwner ownerOf(Dwfl_Module *module) const {
        SymbolOwner owner;
        Dwarf_Addr low = 0, high = 0;
        const char *mainFile = nullptr;
        const char *name =
            dwfl_module_info(module, nullptr, &low, &high, nullptr, nullptr, &mainFile, nullptr);
        // Without a main file the module's own name serves as the path, and without either the
        // path is empty.
        owner.path = mainFile ? mainFile : (name ? name : "");
        owner.name = lastComponent(name ? name : owner.path);
        // The build id is read from the file, which is opened first.
        GElf_Addr bias = 0;
        (void)dwfl_module_getelf(module, &bias);
        const unsigned char *bits = nullptr;
        GElf_Addr vaddr = 0;
        int length = dwfl_module_build_id(module, &bits, &vaddr);
        // A build id is often 20 bytes long, of which the first 16 are kept; a shorter one leaves
        // zeros at the end. With no id the owner has no UUID.
        if (length > 0) {
            UUIDBytes uuid{};
            std::memcpy(uuid.data(), bits, std::min<size_t>(16, static_cast<size_t>(length)));
            owner.uuid = uuid;
        }
        owner.cpuTypeName = cpuTypeName(module);
        // A mapping from 0x1000 to 0x5000 becomes a region of length 0x4000. An empty range adds
        // no region.
        if (high > low)
            owner.regions.push_back({"__TEXT", low, high - low});
        return owner;
    }

    bool symbols_;
    Dwfl *dwfl_ = nullptr;
    std::string executable_;
};

// Reads the kernel's name for the thread. If the thread has ended and the file is gone, the name
// is empty.
std::string threadName(pid_t pid, pid_t tid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// Bounds the walk of each thread; a stack that unwinds in a loop would otherwise grow its frame
// list without end.
constexpr size_t kMaximumFrames = 512;

} // namespace

std::unique_ptr<Symbolicator> makeLinuxSymbolicator(int32_t task, uint32_t flags) {
    if (task <= 0)
        return nullptr;
    // Any bit of the images-only mask turns symbols off, so 0x10000 alone is enough.
    auto symbolicator = std::make_unique<LinuxSymbolicator>(task, (flags & kSymbolicatorImagesOnly) == 0);
    if (!symbolicator->ok())
        return nullptr;
    return symbolicator;
}

// Opens a session of its own for each call and closes it before returning, so no libdwfl state is
// shared with a symbolicator.
std::vector<SampledThread> sampleLinuxThreads(int32_t task, const SamplerOptions &options) {
    std::vector<SampledThread> out;
    if (task <= 0)
        return out;
    Dwfl *dwfl = dwfl_begin(&kCallbacks);
    if (!dwfl)
        return out;
    // The order matters: modules are reported, the report is closed, and only then is the process
    // attached for unwinding. A failing step skips the rest and leaves the result empty.
    if (dwfl_linux_proc_report(dwfl, task) == 0 && dwfl_report_end(dwfl, nullptr, nullptr) == 0 &&
        dwfl_linux_proc_attach(dwfl, task, options.threadsStopped) == 0) {
        // The C callback gets a single pointer, so the pid and the result list travel together in
        // this struct.
        struct Walk {
            pid_t pid;
            std::vector<SampledThread> *out;
        } walk{task, &out};
        dwfl_getthreads(
            dwfl,
            [](Dwfl_Thread *thread, void *arg) -> int {
                auto *w = static_cast<Walk *>(arg);
                SampledThread sampled;
                sampled.port = dwfl_thread_tid(thread);
                sampled.name = threadName(w->pid, static_cast<pid_t>(sampled.port));
                // The return value is ignored on purpose of the result: a walk that breaks off
                // keeps the frames gathered so far, and the thread is listed even with none.
                dwfl_thread_getframes(
                    thread,
                    [](Dwfl_Frame *state, void *framesArg) -> int {
                        auto *frames = static_cast<std::vector<uint64_t> *>(framesArg);
                        Dwarf_Addr pc = 0;
                        bool activation = false;
                        if (!dwfl_frame_pc(state, &pc, &activation))
                            return DWARF_CB_ABORT;
                        // The pc is stored as libdwfl gives it; for a calling frame that is the
                        // return address, not the address of the call.
                        frames->push_back(pc);
                        // Checked after the push, so a deep stack ends with exactly 512 frames,
                        // the innermost ones.
                        return frames->size() >= kMaximumFrames ? DWARF_CB_ABORT : DWARF_CB_OK;
                    },
                    &sampled.frames);
                // The queue name is not filled in here and stays empty.
                w->out->push_back(std::move(sampled));
                return DWARF_CB_OK;
            },
            &walk);
    }
    // Reached after a failed report or attach too, so the session is released on every path once
    // it was opened.
    dwfl_end(dwfl);
    return out;
}

} // namespace Addrlore
