#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

// Low-level helpers for the child processes that tests and benchmarks start;
// RunningProgram (running_program.h) is built on them.
namespace quorbel::testing {

// Everything left to read from `descriptor`, until end of file or an error.
std::string readAll(int descriptor);

// True when the child has ended (or can no longer be waited for); it is then
// reaped and `pid` becomes -1. A `pid` below 0 counts as ended.
bool reapIfEnded(pid_t& pid);

// Asks the child to end (SIGTERM), kills it when it has not ended within
// `grace`, and reaps it either way; `pid` becomes -1.
void stopChild(pid_t& pid, std::chrono::milliseconds grace);

// The process id of a child that has already ended and been reaped: a pid
// that names no running process, for as long as it is not reused.
pid_t finishedProcess();

}  // namespace quorbel::testing
