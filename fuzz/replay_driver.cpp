// Runs a fuzz harness without libFuzzer, so the unit-test builds (and their sanitizers) exercise
// it too: first every seed file given on the command line, then a fixed number of inputs made
// from a seeded pseudo-random generator, half of them mutations of the seeds. The same seed gives
// the same inputs, so a failure can be replayed; MERVANE_FUZZ_RUNS and MERVANE_FUZZ_SEED override.
// A sanitizer report ends the run (the sanitizer builds do not recover). Each input is written to
// "<program>-crash-input" in MERVANE_FUZZ_ARTIFACTS (default: the working directory) before it
// runs and the file is removed after a clean run, so whatever ends the process leaves the input
// that caused it; the program replays it when given that file as its only argument.

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Input = std::vector<std::uint8_t>;

std::vector<Input> readSeeds(int argc, char** argv) {
    std::vector<Input> seeds;
    auto readFile = [&](const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path(argv[i]);
        if (std::filesystem::is_directory(path)) {
            for (const auto& entry : std::filesystem::directory_iterator(path)) {
                if (entry.is_regular_file()) readFile(entry.path());
            }
        } else if (std::filesystem::is_regular_file(path)) {
            readFile(path);
        }
    }
    return seeds;
}

std::size_t setting(const char* name, std::size_t fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    return static_cast<std::size_t>(std::strtoull(text, nullptr, 10));
}

// Printable text is what most of the parsers expect, so a share of the inputs stays within it.
Input randomInput(std::mt19937_64& random) {
    std::uniform_int_distribution<std::size_t> length(0, random() % 8 == 0 ? 4096 : 96);
    const bool printable = random() % 2 == 0;
    Input input(length(random));
    for (auto& byte : input) {
        byte =
            printable ? static_cast<std::uint8_t>(32 + random() % 95) : static_cast<std::uint8_t>(random());
    }
    return input;
}

Input mutate(Input input, std::mt19937_64& random) {
    const std::size_t edits = 1 + random() % 8;
    for (std::size_t i = 0; i < edits; ++i) {
        const std::size_t at = input.empty() ? 0 : random() % input.size();
        switch (random() % 5) {
            case 0:
                if (!input.empty()) input[at] ^= static_cast<std::uint8_t>(1u << (random() % 8));
                break;
            case 1:
                if (!input.empty()) input[at] = static_cast<std::uint8_t>(random());
                break;
            case 2:
                input.insert(input.begin() + static_cast<std::ptrdiff_t>(at),
                             static_cast<std::uint8_t>(random()));
                break;
            case 3:
                if (!input.empty()) input.erase(input.begin() + static_cast<std::ptrdiff_t>(at));
                break;
            default:
                input.resize(at);  // truncation
                break;
        }
    }
    return input;
}

// Holds the input being run; rewritten in place, so an input costs two system calls.
class Reproducer {
public:
    explicit Reproducer(std::string path) : path_(std::move(path)) {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd_ < 0) std::cerr << "replay: cannot write " << path_ << "; failing inputs are not kept\n";
    }
    ~Reproducer() {
        if (fd_ >= 0) ::close(fd_);
    }
    Reproducer(const Reproducer&) = delete;
    Reproducer& operator=(const Reproducer&) = delete;

    void hold(const Input& input) {
        if (fd_ < 0) return;
        if (::ftruncate(fd_, 0) != 0) return;
        std::size_t done = 0;
        while (done < input.size()) {
            const ssize_t n =
                ::pwrite(fd_, input.data() + done, input.size() - done, static_cast<off_t>(done));
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }
    // After a clean run nothing is kept.
    void discard() {
        if (fd_ < 0) return;
        ::close(fd_);
        fd_ = -1;
        ::unlink(path_.c_str());
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
    // The seeds first: a kept input given back as a seed is read before its file is reused.
    const auto seeds = readSeeds(argc, argv);
    const char* directory = std::getenv("MERVANE_FUZZ_ARTIFACTS");
    const std::filesystem::path program(argv[0]);
    Reproducer reproducer(
        (std::filesystem::path(directory != nullptr && *directory != '\0' ? directory : ".") /
         (program.filename().string() + "-crash-input"))
            .string());
    std::cerr << "replay: an input that fails is kept in " << reproducer.path() << "\n";
    const auto run = [&](const Input& input) {
        reproducer.hold(input);
        LLVMFuzzerTestOneInput(input.data(), input.size());
    };

    for (const auto& seed : seeds) run(seed);

    const std::size_t runs = setting("MERVANE_FUZZ_RUNS", 20000);
    const std::size_t seed = setting("MERVANE_FUZZ_SEED", 20261221);
    std::mt19937_64 random(seed);
    for (std::size_t i = 0; i < runs; ++i) {
        const Input input = !seeds.empty() && random() % 2 == 0
                                ? mutate(seeds[random() % seeds.size()], random)
                                : randomInput(random);
        run(input);
    }
    reproducer.discard();
    std::cout << seeds.size() << " seeds and " << runs << " generated inputs (seed " << seed << ")\n";
    return 0;
}
