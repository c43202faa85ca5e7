#pragma once

#include <string>
#include <vector>

namespace quorbel::bench {

// This process's environment with `settings` ("NAME=value") put in and the
// variables named in `removals` taken out.
std::vector<std::string> environmentWith(const std::vector<std::string>& settings,
                                         const std::vector<std::string>& removals);

struct CompletedRun {
    int exitCode = -1;       // -1 when it could not start or did not exit normally
    std::string output;      // standard output and error together
    double wallSeconds = 0;  // from the spawn to the exit
};

// Runs a program found on PATH, without a shell, with this process's
// environment, and waits for it.
CompletedRun runAndWait(const std::vector<std::string>& arguments);

}  // namespace quorbel::bench
