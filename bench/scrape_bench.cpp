// scrape_all over a 5,000-game SNES library against a local stand-in for GitHub: a third of
// the games hit an exact file name, a third need the fuzzy match against a 30,000-name listing,
// a third find nothing. Every iteration starts from an index without art.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "lumetra/config/config.hpp"
#include "lumetra/scraper/boxart.hpp"
#include "lumetra/scraper/listing.hpp"
#include "lumetra/scraper/names.hpp"
#include "platform/files.hpp"
#include "util/fs.hpp"
#include "util/json_text.hpp"

namespace fs = std::filesystem;
using lumetra::Json;

namespace {

constexpr int kGames = 5000;
constexpr int kListing = 30000;
const std::string kRepo = "Nintendo_-_Super_Nintendo_Entertainment_System";
// The lengths are passed explicitly because the tail holds zero bytes: built from a plain C string
// it would end at the first one. The whole body is 8 + 2000 + 12 = 2020 bytes.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(2000, 'p') +
                         std::string("\0\0\0\0IEND\xAE\x42\x60\x82", 12);

// Reads n as digits in base 8, one per word table, with the rest as the trailing number, so two
// different n never give the same title. For n = 600 the digits are 0, 3 and 1 and 600 / 512 + 1
// is 2: "Super Quest Land 2".
std::string release(int n) {
  static const char* const first[] = {"Super", "Mega", "Hyper", "Ultra", "Turbo", "Final", "Dragon", "Star"};
  static const char* const second[] = {"Mario", "Kong", "Fighter", "Quest", "Racer", "Knight", "Blaster", "Saga"};
  static const char* const third[] = {"World", "Land", "Kart", "Island", "Party", "Arena", "Legends", "Zero"};
  return std::string(first[n % 8]) + " " + second[(n / 8) % 8] + " " + third[(n / 64) % 8] + " " +
         std::to_string(n / 512 + 1);
}

// Sets up the local server, the environment that points the scraper at it, and the library. The
// server thread only reads tree_body and files, which are complete before it starts and are not
// changed later, so the handler takes no lock.
struct Fixture {
  Fixture() {
    root = fs::temp_directory_path() / ("lumetra-scrape-bench-" + std::to_string(::getpid()));
    ::setenv("APPDATA", root.c_str(), 1);
    for (int i = 0; i < kListing; ++i) {
      names.push_back(release(i) + " (USA)");
      if (i % 3 == 0) names.push_back(release(i) + " (Europe)");
    }
    Json tree = Json::array();
    for (const auto& name : names) tree.push_back(Json{{"path", "Named_Boxarts/" + name + ".png"}});
    tree_body = lumetra::util::dumps_api(Json{{"tree", tree}});
    for (const auto& name : names) files.insert(lumetra::scraper::_raw_path(kRepo, name));

    server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      if (req.path == "/repos/libretro-thumbnails/" + kRepo + "/git/trees/master") {
        res.set_content(tree_body, "application/json");
      } else if (files.count(encode(req.path))) {
        res.set_content(kPng, "image/png");
      } else {
        res.status = 404;
        res.set_content("<html>404</html>", "text/html");
      }
    });
    // Binding comes before the thread starts, so the port is known when the URL below is built.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    const std::string url = "http://127.0.0.1:" + std::to_string(port);
    ::setenv("LUMETRA_GITHUB_API_URL", url.c_str(), 1);
    ::setenv("LUMETRA_GITHUB_RAW_URL", url.c_str(), 1);

    games = Json::array();
    for (int i = 0; i < kGames; ++i) {
      // The largest n is 4999 * 6 = 29994, still below kListing. Raising kGames alone would
      // produce titles that the listing does not hold.
      const int n = i * 6;  // spread over the listing
      std::string rom;
      // For i = 1, n is 6 and the rom is "Dragon Mario World 1 (U) [!]", while the listing has
      // that title with "(USA)" and "(Europe)", so no file name equals it.
      if (i % 3 == 0) rom = release(n) + " (USA)";          // exact file name
      else if (i % 3 == 1) rom = release(n) + " (U) [!]";   // fuzzy
      else rom = "Homebrew Demo " + std::to_string(i);       // nothing
      games.push_back(Json{{"id", "snes-" + std::to_string(i)}, {"system", "snes"}, {"title", rom},
                           {"rom_name", rom}, {"file", "/roms/" + rom + ".sfc"}, {"boxart", nullptr}});
    }
  }
  // stop() makes listen_after_bind return, which lets join finish; destroying a thread that is
  // still joinable would terminate the program.
  ~Fixture() {
    server.stop();
    thread.join();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // The raw-file paths arrive percent-decoded or not depending on the client; compare encoded.
  static std::string encode(const std::string& path) { return lumetra::scraper::_quote(path); }

  // Brings back the state before a first scrape: no files on disk, no listing in memory, and a
  // library whose games have a null boxart. Without it a second iteration would find the work of
  // the first.
  void reset() {
    std::error_code ec;
    fs::remove_all(root, ec);
    lumetra::scraper::clear_listing_cache();
    lumetra::platform::atomic_write(lumetra::config::data_dir() / "library.json",
                                lumetra::util::dumps_file(Json{{"systems", Json::array()}, {"games", games}}));
  }

  fs::path root;
  std::vector<std::string> names;
  std::string tree_body;
  std::unordered_set<std::string> files;
  httplib::Server server;
  int port = 0;
  std::thread thread;
  Json games;
};

void scrape_all(benchmark::State& state) {
  // Built once, on the first call and before the timed loop, so its cost stays out of the result.
  static Fixture fixture;
  std::size_t fetched = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fixture.reset();
    state.ResumeTiming();
    fetched = lumetra::scraper::scrape_all().fetched;
  }
  state.counters["games"] = kGames;
  state.counters["fetched"] = static_cast<double>(fetched);
  // The rate is games per second and kInvert turns it into seconds per game: 5000 games in 10 s
  // are 500 per second, shown as 0.002.
  state.counters["s_per_game"] =
      benchmark::Counter(static_cast<double>(kGames) * state.iterations(),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// Wall-clock time is used because the scrape waits for answers from the server thread, and that
// waiting does not show in the main thread's CPU time.
BENCHMARK(scrape_all)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
