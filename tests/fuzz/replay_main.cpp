// A libFuzzer harness without libFuzzer: the test build links every harness against this
// driver, which runs each input of the seed corpus, then mutates them at random for the given
// seconds. It is not coverage-guided (that is `make fuzz` with clang); it keeps every harness
// building and running in every test run, under the sanitizers of that build.
//   fuzz_<name> [-seconds=N] [-seed=N] CORPUS_DIR...
// A failing input is written to fuzz-failure-<name> in the working folder before the sanitizer
// or the trap ends the process, so it can be replayed by passing its folder.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);
// present when the build has a sanitizer runtime
extern "C" __attribute__((weak)) void __sanitizer_set_death_callback(void (*callback)());

namespace {

constexpr std::size_t kMaxInput = 64 * 1024;

std::vector<std::uint8_t> current;  // the input being run, saved if it kills the process
std::string failure_file;

void save_current() {
  if (FILE* out = std::fopen(failure_file.c_str(), "wb")) {
    if (!current.empty()) std::fwrite(current.data(), 1, current.size(), out);
    std::fclose(out);
    std::fprintf(stderr, "fuzz: failing input (%zu bytes) saved to %s\n", current.size(),
                 failure_file.c_str());
  }
}

extern "C" void on_fatal_signal(int sig) {
  save_current();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void run(const std::vector<std::uint8_t>& input) {
  current = input;
  LLVMFuzzerTestOneInput(current.data(), current.size());
}

// Bytes that change what text parsers do: brackets, quotes, escapes, separators, digits.
constexpr char kInterestingBytes[] = "{}[]\"\\:,=%&?/.;#\r\n\t 0-+eE\x00\x7f\xff";
constexpr std::string_view kInteresting(kInterestingBytes, sizeof kInterestingBytes - 1);

std::vector<std::uint8_t> mutate(const std::vector<std::vector<std::uint8_t>>& pool, std::mt19937_64& rng) {
  auto pick = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng() % n); };
  std::vector<std::uint8_t> out = pool[pick(pool.size())];
  const int steps = 1 + static_cast<int>(rng() % 4);
  for (int s = 0; s < steps; ++s) {
    switch (rng() % 7) {
      case 0:  // flip a bit
        if (!out.empty()) out[pick(out.size())] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        break;
      case 1:  // put in a meaningful byte
        out.insert(out.begin() + static_cast<long>(pick(out.size() + 1)),
                   static_cast<std::uint8_t>(kInteresting[pick(kInteresting.size())]));
        break;
      case 2:  // replace a byte with any byte
        if (!out.empty()) out[pick(out.size())] = static_cast<std::uint8_t>(rng());
        break;
      case 3: {  // cut a range
        if (out.empty()) break;
        const std::size_t at = pick(out.size());
        const std::size_t n = 1 + pick(std::min<std::size_t>(out.size() - at, 16));
        out.erase(out.begin() + static_cast<long>(at), out.begin() + static_cast<long>(at + n));
        break;
      }
      case 4: {  // repeat a range (nesting, long lines)
        if (out.empty()) break;
        const std::size_t at = pick(out.size());
        const std::size_t n = 1 + pick(std::min<std::size_t>(out.size() - at, 8));
        const std::vector<std::uint8_t> piece(out.begin() + static_cast<long>(at),
                                              out.begin() + static_cast<long>(at + n));
        const std::size_t times = 1 + pick(64);
        for (std::size_t t = 0; t < times && out.size() + n <= kMaxInput; ++t)
          out.insert(out.begin() + static_cast<long>(at), piece.begin(), piece.end());
        break;
      }
      case 5: {  // splice in part of another input
        const auto& other = pool[pick(pool.size())];
        if (other.empty()) break;
        const std::size_t from = pick(other.size());
        const std::size_t n = 1 + pick(other.size() - from);
        out.insert(out.begin() + static_cast<long>(pick(out.size() + 1)),
                   other.begin() + static_cast<long>(from), other.begin() + static_cast<long>(from + n));
        break;
      }
      default:  // truncate
        out.resize(pick(out.size() + 1));
        break;
    }
  }
  if (out.size() > kMaxInput) out.resize(kMaxInput);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  double seconds = 0;
  std::uint64_t seed = 1;
  std::vector<std::filesystem::path> folders;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.rfind("-seconds=", 0) == 0) seconds = std::atof(argv[i] + 9);
    else if (arg.rfind("-seed=", 0) == 0) seed = std::strtoull(argv[i] + 6, nullptr, 10);
    else folders.emplace_back(arg);
  }
  const std::string name = std::filesystem::path(argv[0]).filename().string();
  failure_file = "fuzz-failure-" + name;
  if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(save_current);
  for (int sig : {SIGSEGV, SIGABRT, SIGILL, SIGFPE, SIGBUS, SIGTRAP}) std::signal(sig, on_fatal_signal);

  std::vector<std::vector<std::uint8_t>> pool;
  for (const auto& folder : folders) {
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
      if (entry.is_regular_file()) files.push_back(entry.path());
    if (ec) {
      std::cerr << name << ": cannot read corpus " << folder << ": " << ec.message() << "\n";
      return 2;
    }
    std::sort(files.begin(), files.end());  // the same order on every machine
    for (const auto& file : files) {
      std::ifstream in(file, std::ios::binary);
      pool.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  if (pool.empty()) {
    std::cerr << name << ": empty corpus\n";
    return 2;
  }
  for (const auto& input : pool) run(input);
  run({});

  std::mt19937_64 rng(seed);
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::size_t runs = pool.size() + 1;
  while (std::chrono::steady_clock::now() < until) {
    for (int batch = 0; batch < 64; ++batch, ++runs) run(mutate(pool, rng));
  }
  std::cout << name << ": " << runs << " inputs, seed " << seed << ", no failure\n";
  return 0;
}
