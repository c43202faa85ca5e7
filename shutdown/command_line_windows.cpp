/*
 * Turns an operator's command line into a StartCommand that names the program, the file to be
 * trusted and the command line to start. resolveCommandLine first takes the whole text as one path
 * when it names an existing regular file. Otherwise it splits the text into words and searches the
 * search path for a bare name, trying cmd.exe's extensions. It adds ".exe" to a missing name given
 * with a folder, and refuses missing files, folders and devices. startFile then sends batch files
 * through the command interpreter, taken from ComSpec or else from the system folder.
 */
#include "shutdown/command_line.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "common/wide_text.h"
#include "common/windows_error.h"

namespace quorbel {
namespace {

// The extensions cmd.exe tries, in its order, for a name without one.
constexpr std::array<const char*, 4> kProgramExtensions{".com", ".exe", ".bat", ".cmd"};

// GetFileAttributesW, read as the start of a process needs it.
struct FileLook {
    enum class Kind { Missing, RegularFile, Directory, Other };
    Kind kind = Kind::Missing;
    // Set only for Missing: the GetLastError code of the failed lookup.
    unsigned long error = 0;
};

// Any failed lookup counts as Missing, whatever its cause; anything with the device attribute is
// Other, so it is refused rather than started.
FileLook lookAt(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesW(toWide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return {FileLook::Kind::Missing, ::GetLastError()};
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return {FileLook::Kind::Directory, 0};
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return {FileLook::Kind::Other, 0};
    return {FileLook::Kind::RegularFile, 0};
}

std::string inQuotes(const std::string& text) { return "\"" + text + "\""; }

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](char character) {
        // Only ASCII letters are lowered; bytes of multibyte UTF-8 characters pass unchanged.
        return character >= 'A' && character <= 'Z' ? character + ('a' - 'A') : character;
    });
    return text;
}

// The extension of the last part of `name`, lower case, dot included; empty when it has none.
std::string extensionOf(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    const std::size_t separator = name.find_last_of("\\/:");
    // A dot before the last separator belongs to a folder: "C:\tools.d\run" gives empty, while
    // "run.BAT" gives ".bat".
    if (dot == std::string::npos || (separator != std::string::npos && dot < separator)) return {};
    return lowerCase(name.substr(dot));
}

bool isBatchFile(const std::string& path) {
    const std::string extension = extensionOf(path);
    return extension == ".bat" || extension == ".cmd";
}

// A separator or a drive colon, as in "tools\run" or "C:run", keeps the name from being searched
// for.
bool namesAFolder(const std::string& program) { return program.find_first_of("\\/:") != std::string::npos; }

Status searchProgram(const std::string& name, const std::string& searchPath, std::string& program) {
    const bool withExtension = !extensionOf(name).empty();
    std::size_t start = 0;
    // Empty folders from ";;" or a trailing ';' are skipped; moving start past the last ';' ends
    // the loop.
    while (start < searchPath.size()) {
        const std::size_t end = std::min(searchPath.find(';', start), searchPath.size());
        const std::string folder = searchPath.substr(start, end - start);
        start = end + 1;
        if (folder.empty()) continue;
        // "C:\bin\" and "C:\bin" both give "C:\bin\run" for "run".
        const std::string base = folder + (folder.ends_with('\\') || folder.ends_with('/') ? "" : "\\") + name;
        if (withExtension && lookAt(base).kind == FileLook::Kind::RegularFile) {
            program = base;
            return Status::success();
        }
        // A name with an extension is tried only as it is; a name without one is tried only with
        // each extension in turn. So "run" finds run.exe before run.bat in one folder, and an
        // earlier folder wins over a later one.
        for (const char* extension : kProgramExtensions) {
            if (withExtension) break;
            if (lookAt(base + extension).kind == FileLook::Kind::RegularFile) {
                program = base + extension;
                return Status::success();
            }
        }
    }
    // The searched name goes in `other` and the whole search list in `text`.
    Reason reason = Reason::of(ReasonKind::ProgramNotInPath);
    reason.other = name;
    reason.text = searchPath;
    return Status::failure(std::move(reason));
}

Status describeUnstartable(const std::string& program, const FileLook& look) {
    switch (look.kind) {
        case FileLook::Kind::Missing:
            return Status::failure(
                Reason::at(ReasonKind::ProgramMissing, program).withSystemError(windowsError(look.error)));
        case FileLook::Kind::Directory: return Status::failure(Reason::at(ReasonKind::ProgramIsDirectory, program));
        case FileLook::Kind::Other: return Status::failure(Reason::at(ReasonKind::ProgramNotRegularFile, program));
        case FileLook::Kind::RegularFile: break;
    }
    return Status::success();
}

// The command interpreter, as CreateProcess itself would pick it.
std::string commandInterpreter() {
    wchar_t value[MAX_PATH + 1];
    // A result above MAX_PATH is the size the value needs, so a longer ComSpec is passed over, as
    // is an empty or missing one.
    const DWORD length = ::GetEnvironmentVariableW(L"ComSpec", value, MAX_PATH + 1);
    if (length > 0 && length <= MAX_PATH) return fromWide(std::wstring_view(value, length));
    wchar_t system[MAX_PATH + 1];
    const UINT systemLength = ::GetSystemDirectoryW(system, MAX_PATH + 1);
    if (systemLength > 0 && systemLength <= MAX_PATH)
        return fromWide(std::wstring_view(system, systemLength)) + "\\cmd.exe";
    return "cmd.exe";
}

// `file` started with `rest` after it: a program directly, a batch file
// through the command interpreter with /s, which keeps every quote inside
// the outer pair.
StartCommand startFile(const std::string& file, const std::string& commandLine, std::string_view rest) {
    // Built from UTF-16, so that no code page comes between.
    const std::filesystem::path taskFile(toWide(file));
    // A program gets the operator's command line unchanged.
    if (!isBatchFile(file)) return {file, {}, taskFile, commandLine};
    const std::string interpreter = commandInterpreter();
    // For "C:\a b\x.bat" with rest " y" this gives `"...\cmd.exe" /s /c ""C:\a b\x.bat" y"`; /s
    // removes only the outer pair of quotes.
    return {interpreter,
            {},
            taskFile,
            quoteCommandLineArgument(interpreter) + " /s /c \"" + inQuotes(file) + std::string(rest) + "\""};
}

}  // namespace

// Tested first, so an unquoted "C:\Program Files\x.exe" starts without arguments, its path quoted
// for the command line.
Status resolveCommandLine(const std::string& text, const std::string& searchPath, StartCommand& command) {
    // A file chosen with the Browse button runs as it is, spaces and all.
    if (!text.empty() && lookAt(text).kind == FileLook::Kind::RegularFile) {
        command = startFile(text, inQuotes(text), {});
        return Status::success();
    }
    const std::vector<std::string> words = splitCommandLine(text);
    // Blank text and a first word of `""` both name no program.
    if (words.empty() || words.front().empty()) return Status::failure(Reason::of(ReasonKind::CommandNamesNoProgram));
    std::string program = words.front();
    if (!namesAFolder(program)) {
        // On success, searchProgram overwrites `program` with the full path it found.
        if (Status found = searchProgram(program, searchPath, program); !found) return found;
    }
    FileLook look = lookAt(program);
    // As CreateProcess does for a name given with its folder.
    if (look.kind == FileLook::Kind::Missing && extensionOf(program).empty()) {
        if (const FileLook withExe = lookAt(program + ".exe"); withExe.kind != FileLook::Kind::Missing) {
            program += ".exe";
            look = withExe;
        }
    }
    if (Status startable = describeUnstartable(program, look); !startable) return startable;
    // The arguments are the text as typed after the first word, so they reach the program
    // unchanged even when the path started differs from that word.
    command = startFile(program, text, textAfterProgram(text));
    return Status::success();
}

Status resolveCommandLine(const std::string& text, StartCommand& command) {
    // 32768 wide characters holds any environment variable. A failed read returns 0 and a value
    // too long returns more than the size, so both leave an empty search path, and only names with
    // a folder then resolve.
    std::wstring searchPath(32768, L'\0');
    const DWORD length = ::GetEnvironmentVariableW(L"PATH", searchPath.data(), static_cast<DWORD>(searchPath.size()));
    searchPath.resize(length < searchPath.size() ? length : 0);
    return resolveCommandLine(text, fromWide(searchPath), command);
}

}  // namespace quorbel
