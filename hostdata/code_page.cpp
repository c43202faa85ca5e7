#include "hostdata/code_page.h"

#include <iconv.h>

#include <cerrno>
#include <cstddef>
#include <optional>
#include <utility>

namespace quorbel {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";
constexpr std::string_view kEuroSign = "\xE2\x82\xAC";

// One iconv conversion descriptor, closed when it goes. Each thread keeps
// its own, so conversions need no lock and open the converter only once.
class Converter {
public:
    Converter(const char* to, const char* from) : handle_(::iconv_open(to, from)) {}
    ~Converter() {
        if (usable()) ::iconv_close(handle_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool usable() const { return handle_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t handle() const { return handle_; }

private:
    iconv_t handle_;
};

// What one iconv() step did: bytes consumed and produced, and why it stopped.
struct Step {
    std::size_t consumed = 0;
    int error = 0;  // 0 when all input was converted
};

Step convertStep(const Converter& converter, std::string_view input, std::string& output) {
    char* in = const_cast<char*>(input.data());
    std::size_t inLeft = input.size();
    char buffer[4096];
    Step step;
    while (inLeft > 0) {
        char* out = buffer;
        std::size_t outLeft = sizeof buffer;
        const std::size_t result = ::iconv(converter.handle(), &in, &inLeft, &out, &outLeft);
        output.append(buffer, static_cast<std::size_t>(out - buffer));
        if (result == static_cast<std::size_t>(-1) && errno != E2BIG) {
            step.error = errno;
            break;
        }
    }
    step.consumed = input.size() - inLeft;
    return step;
}

// Converts `input`, writing `replacement` for each byte the converter
// rejects and going on after it.
std::string convertAll(const Converter& converter, std::string_view input, std::string_view replacement,
                       std::optional<char> specialByte = std::nullopt, std::string_view specialText = {}) {
    std::string output;
    output.reserve(input.size() * 3 / 2);
    ::iconv(converter.handle(), nullptr, nullptr, nullptr, nullptr);
    while (!input.empty()) {
        const Step step = convertStep(converter, input, output);
        input.remove_prefix(step.consumed);
        if (input.empty()) break;
        output.append(specialByte && input.front() == *specialByte ? specialText : replacement);
        input.remove_prefix(1);
        ::iconv(converter.handle(), nullptr, nullptr, nullptr, nullptr);
    }
    return output;
}

// Without the iconv modules only ASCII can be carried across.
std::string asciiOnly(std::string_view input, std::string_view replacement) {
    std::string output;
    for (const char c : input) {
        if (static_cast<unsigned char>(c) < 0x80) {
            output.push_back(c);
        } else {
            output.append(replacement);
        }
    }
    return output;
}

std::size_t sequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The second byte's range depends on the lead byte; this rules out overlong
// forms, surrogates and values past U+10FFFF.
bool secondByteAllowed(unsigned char lead, unsigned char second) {
    switch (lead) {
        case 0xE0: return second >= 0xA0 && second <= 0xBF;
        case 0xED: return second >= 0x80 && second <= 0x9F;
        case 0xF0: return second >= 0x90 && second <= 0xBF;
        case 0xF4: return second >= 0x80 && second <= 0x8F;
        default: return isContinuation(second);
    }
}

bool isAscii(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

const Converter& encoder() {
    thread_local const Converter converter("GB18030", "UTF-8");
    return converter;
}

const Converter& decoder() {
    thread_local const Converter converter("UTF-8", "GB18030");
    return converter;
}

std::string toGb18030(std::string_view utf8) {
    if (isAscii(utf8)) return std::string(utf8);
    const Converter& converter = encoder();
    if (!converter.usable()) return asciiOnly(utf8, "?");
    return convertAll(converter, utf8, "?");
}

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LittleEndianMark = "\xFF\xFE";
constexpr std::string_view kUtf16BigEndianMark = "\xFE\xFF";

const char* utf16Name(TextEncoding encoding) {
    return encoding == TextEncoding::Utf16LittleEndian ? "UTF-16LE" : "UTF-16BE";
}

std::string_view utf16Mark(TextEncoding encoding) {
    return encoding == TextEncoding::Utf16LittleEndian ? kUtf16LittleEndianMark : kUtf16BigEndianMark;
}

// '?' in the UTF-16 of the encoding.
std::string_view utf16QuestionMark(TextEncoding encoding) {
    using namespace std::string_view_literals;
    return encoding == TextEncoding::Utf16LittleEndian ? "?\0"sv : "\0?"sv;
}

std::optional<std::string> fromUtf16(std::string_view bytes, TextEncoding encoding) {
    const Converter converter("UTF-8", utf16Name(encoding));
    if (!converter.usable()) return std::nullopt;
    return convertAll(converter, bytes, kReplacementCharacter);
}

std::string toUtf16(std::string_view utf8, TextEncoding encoding) {
    const Converter converter(utf16Name(encoding), "UTF-8");
    if (converter.usable()) return convertAll(converter, utf8, utf16QuestionMark(encoding));
    std::string output;
    for (const char c : asciiOnly(utf8, "?")) {
        output.append(encoding == TextEncoding::Utf16LittleEndian ? std::string{c, '\0'} : std::string{'\0', c});
    }
    return output;
}

}  // namespace

// ASCII is the same in all three encodings, and addresses are ASCII.
std::string toCodePage936(std::string_view utf8) {
    if (isAscii(utf8)) return std::string(utf8);
    std::string output;
    for (;;) {
        // GB18030 writes the euro sign as A2 E3, which code page 936 lacks.
        const std::size_t euro = utf8.find(kEuroSign);
        output.append(toGb18030(utf8.substr(0, euro)));
        if (euro == std::string_view::npos) return output;
        output.push_back('\x80');
        utf8.remove_prefix(euro + kEuroSign.size());
    }
}

std::string fromCodePage936(std::string_view bytes) {
    if (isAscii(bytes)) return std::string(bytes);
    const Converter& converter = decoder();
    if (!converter.usable()) return asciiOnly(bytes, kReplacementCharacter);
    return convertAll(converter, bytes, kReplacementCharacter, '\x80', kEuroSign);
}

bool isValidUtf8(std::string_view bytes) {
    std::size_t position = 0;
    while (position < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[position]);
        const std::size_t length = sequenceLength(lead);
        if (length == 0 || position + length > bytes.size()) return false;
        if (length > 1 && !secondByteAllowed(lead, static_cast<unsigned char>(bytes[position + 1]))) return false;
        for (std::size_t index = 2; index < length; ++index) {
            if (!isContinuation(static_cast<unsigned char>(bytes[position + index]))) return false;
        }
        position += length;
    }
    return true;
}

DecodedText decodeTextFile(std::string_view bytes) {
    // Windows also keeps such files in UTF-16, marked by a byte order mark.
    for (const TextEncoding encoding : {TextEncoding::Utf16LittleEndian, TextEncoding::Utf16BigEndian}) {
        if (!bytes.starts_with(utf16Mark(encoding))) continue;
        if (auto text = fromUtf16(bytes.substr(utf16Mark(encoding).size()), encoding)) {
            return {std::move(*text), encoding};
        }
    }
    if (bytes.starts_with(kUtf8Mark)) {
        // An editor's mark before text that Windows then wrote in code page 936.
        const std::string_view body = bytes.substr(kUtf8Mark.size());
        if (isValidUtf8(body)) return {std::string(body), TextEncoding::Utf8WithMark};
        return {fromCodePage936(body), TextEncoding::CodePage936AfterUtf8Mark};
    }
    if (isValidUtf8(bytes)) return {std::string(bytes), TextEncoding::Utf8};
    return {fromCodePage936(bytes), TextEncoding::CodePage936};
}

std::string encodeTextFile(std::string_view utf8, TextEncoding encoding) {
    switch (encoding) {
        case TextEncoding::Utf8: return std::string(utf8);
        case TextEncoding::Utf8WithMark: return std::string(kUtf8Mark) + std::string(utf8);
        case TextEncoding::Utf16LittleEndian:
        case TextEncoding::Utf16BigEndian: return std::string(utf16Mark(encoding)) + toUtf16(utf8, encoding);
        case TextEncoding::CodePage936: return toCodePage936(utf8);
        case TextEncoding::CodePage936AfterUtf8Mark: return std::string(kUtf8Mark) + toCodePage936(utf8);
    }
    return std::string(utf8);
}

std::string textFileAsUtf8(std::string_view bytes) { return decodeTextFile(bytes).text; }

}  // namespace quorbel
