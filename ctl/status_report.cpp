/*
 * Renders the service's published state as text for a terminal. Every string taken from the state
 * passes printableText, which escapes control characters and bytes that are not valid UTF-8. The
 * host table pads each column to the display width of that escaped text, counting East Asian wide
 * characters as two columns. formatStatus builds the header and the table, then adds one line for
 * each optional part that is present. Times are shown in local time, and waits are measured
 * against the caller's `now`.
 */
#include "ctl/status_report.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <vector>

#include "common/local_time.h"

namespace quorbel {
namespace {

// Two lowercase hex digits of the low byte of `value`, e.g. 0x1B gives "1b".
std::string hexByte(unsigned value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    return std::string{kDigits[(value >> 4) & 0xF], kDigits[value & 0xF]};
}

// The length of the UTF-8 sequence at `index` (a shortest form of a code
// point that is no surrogate), or 0 when the byte there starts none.
std::size_t utf8SequenceLength(const std::string& text, std::size_t index) {
    const auto lead = static_cast<unsigned char>(text[index]);
    std::size_t length = 0;
    char32_t point = 0;
    if (lead < 0x80) return 1;
    // Lead bytes C0 and C1 could only start overlong two-byte forms, and F5 to FF would go beyond
    // U+10FFFF, so they start nothing.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        point = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        point = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as invalid.
    if (index + length > text.size()) return 0;
    for (std::size_t next = 1; next < length; ++next) {
        const auto byte = static_cast<unsigned char>(text[index + next]);
        if ((byte & 0xC0) != 0x80) return 0;
        point = (point << 6) | (byte & 0x3F);
    }
    // Rejects overlong forms: e.g. E0 80 80 decodes to 0, below 0x800, so it is refused.
    const char32_t shortest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (point < shortest || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
    return length;
}

// East Asian wide characters take two columns of a terminal.
bool isWide(char32_t point) {
    return (point >= 0x1100 && point <= 0x115F) || (point >= 0x2E80 && point <= 0xA4CF) ||
           (point >= 0xAC00 && point <= 0xD7A3) || (point >= 0xF900 && point <= 0xFAFF) ||
           (point >= 0xFE30 && point <= 0xFE4F) || (point >= 0xFF00 && point <= 0xFF60) ||
           (point >= 0xFFE0 && point <= 0xFFE6) || (point >= 0x20000 && point <= 0x3FFFD);
}

// Columns line up by what a terminal shows, not by bytes: host names are
// often not ASCII.
std::size_t displayWidth(const std::string& text) {
    std::size_t width = 0;
    for (std::size_t index = 0; index < text.size();) {
        const auto lead = static_cast<unsigned char>(text[index]);
        // The length comes from the lead byte alone, with no check. In this file the function is
        // given only header titles, numbers and printableText output, and that output is valid
        // UTF-8 with ASCII escapes.
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        // The mask keeps the payload bits of the lead byte: 0x7F >> 2 = 0x1F for two bytes, 0x0F
        // for three, 0x07 for four.
        char32_t point = length == 1 ? lead : lead & (0x7F >> length);
        // A sequence cut short at the end stops decoding there. The index still moves on by the
        // full length, which ends the loop.
        for (std::size_t next = 1; next < length && index + next < text.size(); ++next)
            point = (point << 6) | (static_cast<unsigned char>(text[index + next]) & 0x3F);
        // Every code point that is not wide counts as one column, combining marks included.
        width += isWide(point) ? 2 : 1;
        index += length;
    }
    return width;
}

std::string padded(const std::string& text, std::size_t width) {
    // Text already as wide as `width` or wider gets no padding.
    return text + std::string(width > displayWidth(text) ? width - displayWidth(text) : 0, ' ');
}

std::string localTime(std::int64_t epochSeconds) {
    const std::time_t time = static_cast<std::time_t>(epochSeconds);
    std::tm local{};
    toLocalTime(time, local);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
    return buffer;
}

std::string duration(std::int64_t seconds) {
    // A moment already past shows as 0 s rather than as a negative time. Below two minutes the
    // wait is given in seconds, e.g. 75 gives "75 s", and from there in minutes, e.g. 150 gives "2
    // min 30 s".
    seconds = std::max<std::int64_t>(seconds, 0);
    if (seconds < 120) return std::to_string(seconds) + " s";
    return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
}

// A share of answered rounds as a whole percentage; "-" when there was no round.
std::string percentage(const std::optional<double>& share) {
    if (!share) return "-";
    // Rounded to the nearest whole percent: a share of 0.996 shows as 100%.
    return std::to_string(static_cast<int>(std::lround(*share * 100.0))) + "%";
}

std::string hostTable(const std::vector<PublishedHost>& hosts) {
    using Row = std::array<std::string, 7>;
    // The header row is measured along with the hosts, so each column is at least as wide as its
    // title.
    std::vector<Row> rows{{"NAME", "ADDRESS", "RESPONSE", "MISSES", "STATE", "ANSWERED 1H", "ANSWERED 24H"}};
    for (const PublishedHost& host : hosts)
        rows.push_back({printableText(host.name), printableText(host.address), printableText(host.response),
                        std::to_string(host.misses), printableText(host.state), percentage(host.answeredLastHour),
                        percentage(host.answeredLastDay)});
    std::array<std::size_t, 7> widths{};
    for (const Row& row : rows)
        for (std::size_t column = 0; column < row.size(); ++column)
            widths[column] = std::max(widths[column], displayWidth(row[column]));
    std::string text;
    for (const Row& row : rows) {
        std::string line;
        // Every column but the last is padded to its width and followed by two spaces. When the
        // last cells are empty this leaves trailing spaces, and the while loop trims them before
        // the line is added.
        for (std::size_t column = 0; column < row.size(); ++column)
            line += column + 1 < row.size() ? padded(row[column], widths[column]) + "  " : row[column];
        while (!line.empty() && line.back() == ' ') line.pop_back();
        text += line + "\n";
    }
    return text;
}

}  // namespace

std::string printableText(const std::string& text) {
    std::string shown;
    for (std::size_t index = 0; index < text.size();) {
        const auto byte = static_cast<unsigned char>(text[index]);
        const std::size_t length = utf8SequenceLength(text, index);
        // A byte that starts no valid sequence is escaped alone, and the next byte is then
        // examined on its own.
        if (length == 0) {
            shown += "\\x" + hexByte(byte);
            ++index;
        } else if (byte == '\t') {
            shown += "\\t";
            ++index;
        } else if (byte == '\n') {
            shown += "\\n";
            ++index;
        } else if (byte == '\r') {
            shown += "\\r";
            ++index;
        } else if (byte < 0x20 || byte == 0x7F) {
            shown += "\\x" + hexByte(byte);
            ++index;
        } else if (byte == 0xC2 && static_cast<unsigned char>(text[index + 1]) < 0xA0) {
            // U+0080 to U+009F: C1 controls, CSI among them.
            shown += "\\u00" + hexByte(static_cast<unsigned char>(text[index + 1]));
            index += 2;
        } else {
            // Valid multi-byte sequences and printable ASCII, backslash included, are copied
            // whole.
            shown.append(text, index, length);
            index += length;
        }
    }
    return shown;
}

std::string formatStatus(const PublishedState& state, std::chrono::system_clock::time_point now) {
    // Whole seconds since the epoch, the unit in which the state's times are read by localTime.
    const std::int64_t nowSeconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    std::string text = "quorbeld (pid " + std::to_string(state.pid) + ") running since " + localTime(state.startedAt) +
                       (state.dryRun ? ", dry run: no shutdown is ever requested" : "") + "\n\n" +
                       hostTable(state.hosts) + "\n";
    text += "Trigger: " + printableText(state.trigger.summary) + "\n";
    // The wait to the next round is nextRound minus now; a round already due shows as 0 s.
    if (state.nextRound)
        text +=
            "Next round: " + localTime(*state.nextRound) + " (in " + duration(*state.nextRound - nowSeconds) + ")\n";
    else
        text += "Next round: none scheduled\n";
    if (state.shutdown) {
        const std::string running = duration(nowSeconds - state.shutdown->since);
        // A power-off found pending at start has no firing host or start time to name.
        if (state.shutdown->foundAtStart)
            text += "Shutdown: a power-off scheduled by quorbeld before this start is still pending\n";
        else
            text += "Shutdown sequence: fired by host \"" + printableText(state.shutdown->host) + "\" at " +
                    localTime(state.shutdown->since) + ", running for " + running + "\n";
        if (!state.shutdown->task.empty())
            text += "  waiting for the task to end or its time limit: " + printableText(state.shutdown->task) + "\n";
        // A due time still ahead is shown as a countdown. A due time reached or passed is shown as
        // a power-off already accepted.
        if (const std::optional<std::int64_t> due = state.shutdown->powerOffDue)
            text += *due > nowSeconds
                        ? "  power-off due at " + localTime(*due) + " (in " + duration(*due - nowSeconds) + ")\n"
                        : "  power-off accepted, due since " + localTime(*due) + "\n";
    }
    if (state.startGrace) {
        text += "Start grace: until " + localTime(state.startGrace->endsAt) + " (" +
                duration(std::max<std::int64_t>(state.startGrace->endsAt - nowSeconds, 0)) + " left)";
        if (state.startGrace->waiting.empty()) {
            text += "; no host held\n";
        } else {
            // The held hosts are joined with commas, each one escaped.
            std::string names;
            for (const std::string& name : state.startGrace->waiting)
                names += (names.empty() ? "" : ", ") + printableText(name);
            text += "; silent since the start, not counted yet: " + names + "\n";
        }
    }
    // Each of the remaining lines appears only when its text is not empty.
    if (const std::string note = state.note.english(); !note.empty()) text += "Note: " + printableText(note) + "\n";
    if (!state.previousPowerOff.empty()) text += "Previous boot: " + printableText(state.previousPowerOff) + "\n";
    // Keys lost: the rest of the file is obeyed, and the problem says what stays.
    if (const std::string problem = state.settingsProblem.english(); !problem.empty())
        text +=
            "Settings: " + printableText(problem) +
            (state.settingsProblem.kind == ReasonKind::SettingsKeysLost ? "\n"
                                                                        : "; the settings read before stay in force\n");
    if (!state.metricsProblem.empty())
        text += "Metrics: " + printableText(state.metricsProblem) + "; monitoring goes on\n";
    return text;
}

}  // namespace quorbel
