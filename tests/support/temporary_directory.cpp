/*
 * Creates a new, uniquely named directory under the system temporary path for a test, and removes
 * it with everything in it when the object is destroyed. Two helpers read and write a whole file
 * as raw bytes. On Windows the name is a random number, tried up to 100 times; elsewhere mkdtemp
 * chooses it.
 */
#include "tests/support/temporary_directory.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>

namespace quorbel::testing {

#ifdef _WIN32
// Windows has no mkdtemp: a random name, created only if it is new.
TemporaryDirectory::TemporaryDirectory() {
    std::random_device seed;
    std::mt19937_64 random(seed());
    // create_directory returns false both when the name is taken and on error, so either case just
    // tries another name; after 100 misses the constructor throws.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto candidate =
            std::filesystem::temp_directory_path() / ("quorbel-test-" + std::to_string(random() % 1000000000));
        std::error_code error;
        if (std::filesystem::create_directory(candidate, error)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary directory");
}
#else
TemporaryDirectory::TemporaryDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorbel-test-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in the string's own buffer, so path_ takes the pattern only
    // after the call succeeds.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}
#endif

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing.
    std::filesystem::remove_all(path_, ignored);
}

std::string readFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string, with no error raised.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFileBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Checked after the write, so both a file that could not be opened and a failed write throw.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace quorbel::testing
