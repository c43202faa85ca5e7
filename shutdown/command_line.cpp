/*
 * Turns an operator's command line into a StartCommand: what to exec, its argv, and the file the
 * operator chose. resolveCommandLine first tries the whole text as one file. Otherwise it splits
 * the text, searches the search path for a bare program name the way execvp() does, and stats the
 * result to say why it cannot start. A regular file with no execute bit is wrapped by throughShell
 * to run under /bin/sh.
 */
#include "shutdown/command_line.h"

#include "common/system_error.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace quorbel {
namespace {

// What execvp() searches when PATH is not set.
constexpr const char* kDefaultSearchPath = "/bin:/usr/bin";
constexpr const char* kShell = "/bin/sh";

// stat(2), following links, as exec does.
struct FileLook {
    enum class Kind { Missing, RegularFile, Directory, Other };
    Kind kind = Kind::Missing;
    mode_t mode = 0;
    int error = 0;
};

FileLook lookAt(const std::string& path) {
    struct stat status {};
    // A failed stat of any kind counts as Missing, and its errno is kept so describeUnstartable
    // can report it.
    if (::stat(path.c_str(), &status) != 0) return {FileLook::Kind::Missing, 0, errno};
    if (S_ISREG(status.st_mode)) return {FileLook::Kind::RegularFile, status.st_mode, 0};
    if (S_ISDIR(status.st_mode)) return {FileLook::Kind::Directory, status.st_mode, 0};
    return {FileLook::Kind::Other, status.st_mode, 0};
}

bool isExecutable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

bool hasExecuteBit(mode_t mode) { return (mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0; }

// As execvp(): the first executable regular file; an empty entry is the
// working directory.
Status searchProgram(const std::string& name, const std::string& searchPath, std::string& program) {
    std::size_t start = 0;
    // The `<=` lets a trailing colon yield one last empty entry: for "/bin:", after "/bin" start
    // is 5, which equals the size, so the folder becomes ".".
    while (start <= searchPath.size()) {
        // find() returns npos after the last colon, and min clamps it to the text's end.
        const std::size_t end = std::min(searchPath.find(':', start), searchPath.size());
        const std::string folder = end > start ? searchPath.substr(start, end - start) : ".";
        const std::string candidate = folder + "/" + name;
        if (lookAt(candidate).kind == FileLook::Kind::RegularFile && isExecutable(candidate)) {
            program = candidate;
            return Status::success();
        }
        start = end + 1;
    }
    Reason reason = Reason::of(ReasonKind::ProgramNotInPath);
    // The reason carries the name that was looked for and the whole search path that was tried.
    reason.other = name;
    reason.text = searchPath;
    return Status::failure(std::move(reason));
}

Status describeUnstartable(const std::string& program, const FileLook& look) {
    switch (look.kind) {
        case FileLook::Kind::Missing:
            return Status::failure(
                Reason::at(ReasonKind::ProgramMissing, program).withSystemError(errnoError(look.error)));
        case FileLook::Kind::Directory: return Status::failure(Reason::at(ReasonKind::ProgramIsDirectory, program));
        case FileLook::Kind::Other: return Status::failure(Reason::at(ReasonKind::ProgramNotRegularFile, program));
        // A regular file passes here; whether it needs the shell is decided later from its mode
        // bits.
        case FileLook::Kind::RegularFile: break;
    }
    return Status::success();
}

StartCommand startFile(const std::string& program, const FileLook& look, std::vector<std::string> arguments) {
    StartCommand command{program, std::move(arguments), program};
    // Any one of the user, group or other execute bits is enough to hand the file to the kernel
    // directly.
    return hasExecuteBit(look.mode) ? command : throughShell(command);
}

}  // namespace

StartCommand throughShell(const StartCommand& command) {
    // sh would take a name starting with '-' for an option, and might
    // search PATH for one without a '/'.
    const std::string script = command.program.starts_with('/') ? command.program : "./" + command.program;
    StartCommand shell{kShell, {kShell, script}, command.taskFile};
    if (!command.arguments.empty())
        shell.arguments.insert(shell.arguments.end(), command.arguments.begin() + 1, command.arguments.end());
    return shell;
}

Status resolveCommandLine(const std::string& text, const std::string& searchPath, StartCommand& command) {
    // A file chosen with the Browse button runs as it is, spaces and all.
    if (const FileLook whole = lookAt(text); !text.empty() && whole.kind == FileLook::Kind::RegularFile) {
        command = startFile(text, whole, {text});
        return Status::success();
    }
    std::vector<std::string> words = splitCommandLine(text);
    // Fails both for empty text and for a first word that splits to nothing, such as `""`.
    if (words.empty() || words.front().empty()) return Status::failure(Reason::of(ReasonKind::CommandNamesNoProgram));
    std::string program = words.front();
    // A name holding '/' is used as written, relative to the working directory when it is not
    // absolute.
    if (program.find('/') == std::string::npos) {
        if (Status found = searchProgram(program, searchPath, program); !found) return found;
    }
    const FileLook look = lookAt(program);
    if (Status startable = describeUnstartable(program, look); !startable) return startable;
    command = startFile(program, look, std::move(words));
    return Status::success();
}

Status resolveCommandLine(const std::string& text, StartCommand& command) {
    const char* searchPath = std::getenv("PATH");
    return resolveCommandLine(text, searchPath ? searchPath : kDefaultSearchPath, command);
}

}  // namespace quorbel
