#include "hostdata/settings_store.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/utf8_path.h"
#include "hostdata/atomic_file.h"
#include "hostdata/code_page.h"
#include "hostdata/ini_document.h"
#include "hostdata/text_file_format.h"

namespace quorbel {
namespace {

using Entry = std::pair<std::string_view, std::string>;

// Writes in this process take turns, so that two saves cannot each start
// from the old file and lose the other's change.
std::mutex& writeMutex() {
    static std::mutex mutex;
    return mutex;
}

Status refuse(const std::filesystem::path& path, Reason reason) {
    return Status::failure(Reason::at(ReasonKind::CannotSave, pathText(path)).because(std::move(reason)));
}

Reason aboutValue(ReasonKind kind, std::string_view key) {
    Reason reason = Reason::of(kind);
    reason.other = std::string(key);
    return reason;
}

// Whether the value reads back exactly as written.
Status checkEntry(const std::filesystem::path& path, std::string_view key, std::string_view text) {
    if (Status status = checkIniEntry(settings::kSection, key, text); !status) return refuse(path, status.reason());
    // Bytes that are not UTF-8 would make the whole file read as code page 936 next time.
    if (!isValidUtf8(text)) return refuse(path, aboutValue(ReasonKind::ValueNotUtf8, key));
    if (text.size() > settings::kValueLimit) {
        Reason tooLong = aboutValue(ReasonKind::ValueTooLong, key);
        tooLong.number = static_cast<long long>(text.size());
        tooLong.number2 = static_cast<long long>(settings::kValueLimit);
        return refuse(path, std::move(tooLong));
    }
    return Status::success();
}

bool isAscii(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Written back as it was read: Windows reads a file whose encoding changed as
// garbled text. A new or empty file has nothing to follow and is written the
// system's way, and so is one of plain ASCII, which bears no mark of any
// encoding: Windows reads it in its ANSI code page, and would read UTF-8
// added to it as garbled text.
TextEncoding encodingToWrite(std::string_view bytes, TextEncoding found) {
    if (found == TextEncoding::Utf8 && isAscii(bytes)) return kNewSettingsFileFormat.encoding;
    return found;
}

// Sets every entry in one replacement of the file; every value is checked
// before anything is written.
Status replaceEntries(const std::filesystem::path& path, std::span<const Entry> entries) {
    for (const auto& [key, text] : entries)
        if (Status status = checkEntry(path, key, text); !status) return status;
    std::lock_guard lock(writeMutex());
    const FileRead file = readWholeFile(path, kSettingsFileLimit);
    // Replacing a file that exists but cannot be read would lose its other settings.
    if (file.state == FileState::Unreadable)
        return refuse(path, Reason::of(ReasonKind::CannotReadFirst).because(file.reason));
    const DecodedText document = decodeTextFile(file.bytes);
    const TextEncoding encoding = encodingToWrite(file.bytes, document.encoding);
    std::string edited = document.text;
    for (const auto& [key, text] : entries) {
        // A line that already reads so is left as it is, spelling and quotes included.
        if (findIniValue(edited, settings::kSection, key) == text) continue;
        edited = setIniValue(edited, settings::kSection, key, text, kNewSettingsFileFormat.lineEnding);
    }
    return replaceFileAtomically(path, encodeTextFile(edited, encoding));
}

// The file's text, or nothing when it is missing or cannot be read.
std::optional<std::string> readText(const std::filesystem::path& path) {
    const FileRead file = readWholeFile(path, kSettingsFileLimit);
    if (file.state != FileState::Read) return std::nullopt;
    return textFileAsUtf8(file.bytes);
}

}  // namespace

SettingsStore::SettingsStore(std::filesystem::path iniPath, EditGuard guard)
    : path_(std::move(iniPath)), guard_(std::move(guard)) {}

Settings SettingsStore::load() const { return parseSettings(readText(path_).value_or("")); }

SettingsRead SettingsStore::read() const {
    const FileRead file = readWholeFile(path_, kSettingsFileLimit);
    SettingsRead result;
    switch (file.state) {
        case FileState::Missing: result.state = SettingsRead::State::Missing; return result;
        case FileState::Unreadable:
            result.state = SettingsRead::State::Unreadable;
            result.reason = Reason::at(ReasonKind::CannotRead, pathText(path_)).because(file.reason);
            return result;
        case FileState::Read: break;
    }
    const std::string text = textFileAsUtf8(file.bytes);
    result.state = SettingsRead::State::Read;
    result.settings = parseSettings(text);
    result.keysSet = keysSetIn(text);
    result.holdsSettings = !result.keysSet.empty();
    return result;
}

Status SettingsStore::save(const Settings& settings) {
    if (guard_)
        if (Status allowed = guard_(); !allowed) return allowed;
    const std::vector<Entry> entries = settingsEntries(settings);
    return replaceEntries(path_, entries);
}

std::string SettingsStore::read(std::string_view key, std::string_view defaultText) const {
    const std::optional<std::string> text = readText(path_);
    if (!text) return std::string(defaultText);
    return settings::cutToValueLimit(findIniValue(*text, settings::kSection, key).value_or(std::string(defaultText)));
}

Status SettingsStore::write(std::string_view key, std::string_view text) {
    if (guard_)
        if (Status allowed = guard_(); !allowed) return allowed;
    const Entry entry{key, std::string(text)};
    return replaceEntries(path_, std::span(&entry, 1));
}

}  // namespace quorbel
