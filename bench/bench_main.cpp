// The benchmark suite: probe rounds, timing accuracy, the host list file and
// the real program's start-up and idle cost, printed as one report. Run it
// through bench/run_benchmarks.sh, which builds it and the program with
// optimisation.
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "bench/benchmarks.h"
#include "bench/child_process.h"

namespace {

using namespace quorbel::bench;

// The sections always run in main's order, whatever order --only lists them in, because main
// checks each name in turn.
constexpr const char* kUsage =
    "usage: quorbel_bench [--program <quorbel executable>] [--only round,silent,timing,files,startup,idle]\n"
    "Needs root: it builds network namespaces of its own and probes nothing outside them.\n";

struct Options {
    std::filesystem::path program;
    // All six sections run unless --only replaces this whole set. A name that matches no section
    // is simply never looked up.
    std::set<std::string> sections{"round", "silent", "timing", "files", "startup", "idle"};
};

// Empty items count too: "round,,idle" also yields the empty name, which matches no section.
std::set<std::string> splitList(const std::string& text) {
    std::set<std::string> items;
    std::istringstream parts(text);
    for (std::string item; std::getline(parts, item, ',');) items.insert(item);
    return items;
}

// Any argument other than the two options fails the parse, and so does an option with no value
// after it; main then prints the usage. A repeated option keeps its last value.
bool parseOptions(int argc, char* argv[], Options& options) {
    for (int index = 1; index < argc; ++index) {
        const std::string argument = argv[index];
        if (argument == "--program" && index + 1 < argc) {
            options.program = argv[++index];
        } else if (argument == "--only" && index + 1 < argc) {
            options.sections = splitList(argv[++index]);
        } else {
            return false;
        }
    }
    return true;
}

std::string missingTools() {
    std::string missing;
    // Each tool is looked up through the shell's command -v, which exits with 0 only when the name
    // resolves. Each missing name comes back with a leading space, as the error message expects.
    for (const char* tool : {"ip", "fping", "ping", "sysctl"}) {
        const bool found = runAndWait({"sh", "-c", std::string("command -v ") + tool}).exitCode == 0;
        if (!found) missing += std::string(" ") + tool;
    }
    return missing;
}

void printHeader() {
    utsname system{};
    ::uname(&system);
    // _SC_NPROCESSORS_ONLN counts the CPUs online at this moment.
    std::printf("Quorbel benchmarks on %s %s, %ld CPUs\n", system.sysname, system.release,
                ::sysconf(_SC_NPROCESSORS_ONLN));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char* argv[]) {
    // The child modes are checked first, before option parsing and the root check, because the
    // parent reruns this same executable with these arguments inside its namespaces. "ipv6" counts
    // only when it is the fourth argument.
    if (argc >= 3 && std::strcmp(argv[1], "--round-child") == 0) {
        const bool ipv6 = argc == 4 && std::strcmp(argv[3], "ipv6") == 0;
        return runRoundChild(std::atoi(argv[2]), ipv6 ? quorbel::IpFamily::V6 : quorbel::IpFamily::V4);
    }
    if (argc == 3 && std::strcmp(argv[1], "--silent-round-child") == 0) return runSilentRoundChild(std::atoi(argv[2]));
    if (argc == 3 && std::strcmp(argv[1], "--silent-fire-child") == 0) return runSilentFireChild(std::atoi(argv[2]));
    if (argc == 3 && std::strcmp(argv[1], "--descriptor-limit-child") == 0) {
        return runDescriptorLimitChild(std::atoi(argv[2]));
    }

    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (::geteuid() != 0) {
        std::fputs("quorbel_bench: must run as root (network namespaces).\n", stderr);
        return 1;
    }
    if (const std::string missing = missingTools(); !missing.empty()) {
        std::fprintf(stderr, "quorbel_bench: missing tools:%s (run scripts/setup.sh)\n", missing.c_str());
        return 1;
    }
    // This is the path of this very executable, which the round and silent benchmarks rerun as
    // their children.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    // A --program path that is not given or does not exist skips the start-up and idle sections
    // with a note instead of failing.
    const bool haveProgram = !options.program.empty() && std::filesystem::exists(options.program);

    printHeader();
    if (options.sections.count("round")) printTable(runRoundBenchmark(self), stdout);
    if (options.sections.count("silent")) printTable(runSilentHostsBenchmark(self), stdout);
    if (options.sections.count("timing")) printTable(runTimingAccuracyBenchmark(), stdout);
    if (options.sections.count("files")) printTable(runHostListBenchmark(), stdout);
    for (const char* section : {"startup", "idle"}) {
        if (!options.sections.count(section)) continue;
        if (!haveProgram) {
            std::printf("\n%s: skipped, no program given (--program)\n", section);
            continue;
        }
        const std::filesystem::path program = std::filesystem::absolute(options.program);
        printTable(std::strcmp(section, "startup") == 0 ? runStartupBenchmark(program) : runIdleCostBenchmark(program),
                   stdout);
    }
    return 0;
}
