#include "hostdata/code_page.h"

#include <iconv.h>

#include <cerrno>
#include <cstddef>
#include <optional>
#include <utility>

#include "hostdata/unicode_text.h"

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

const char* utf16Name(TextEncoding encoding) {
    return encoding == TextEncoding::Utf16LittleEndian ? "UTF-16LE" : "UTF-16BE";
}

// '?' in the UTF-16 of the encoding.
std::string_view utf16QuestionMark(TextEncoding encoding) {
    using namespace std::string_view_literals;
    return encoding == TextEncoding::Utf16LittleEndian ? "?\0"sv : "\0?"sv;
}

}  // namespace

std::optional<std::string> fromUtf16Bytes(std::string_view bytes, TextEncoding encoding) {
    const Converter converter("UTF-8", utf16Name(encoding));
    if (!converter.usable()) return std::nullopt;
    return convertAll(converter, bytes, kReplacementCharacter);
}

std::string toUtf16Bytes(std::string_view utf8, TextEncoding encoding) {
    const Converter converter(utf16Name(encoding), "UTF-8");
    if (converter.usable()) return convertAll(converter, utf8, utf16QuestionMark(encoding));
    std::string output;
    for (const char c : asciiOnly(utf8, "?")) {
        output.append(encoding == TextEncoding::Utf16LittleEndian ? std::string{c, '\0'} : std::string{'\0', c});
    }
    return output;
}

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

}  // namespace quorbel
