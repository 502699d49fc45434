/*
 * Turns technical failure texts into one sentence for the user by searching them for known
 * fragments. Two rule tables, one for transport errors and one for emulator start errors, pair
 * such fragments with a function that builds the sentence around a server or emulator name. The
 * lookups walk a table from the top and stop at the first rule that fits, so the order of the
 * rules decides when a text holds fragments of two. Each table is built on first use and only read
 * afterwards.
 */
#include "lumetra/wording/wording.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

namespace lumetra::wording {

namespace {

bool has(std::string_view text, std::string_view part) {
  // Compares character by character without regard to case, so "CONNECTION REFUSED" is found by
  // the fragment "Connection refused".
  return std::search(text.begin(), text.end(), part.begin(), part.end(), [](char a, char b) {
           // tolower takes an int in the range of unsigned char; a byte above 0x7f, as UTF-8 text
           // has, could arrive as a negative char without the cast, which is undefined behaviour.
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         }) != text.end();
}

// For sentences that open with the server's name: "the download server" becomes "The download
// server". Only the first byte changes, and an empty text stays empty.
std::string capitalised(std::string_view text) {
  std::string out(text);
  if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

// One known failure: any of the fragments in the technical text, and what the user reads.
struct Rule {
  // Views of the string literals in the tables below. The tables are static, so a view of a
  // temporary string put here would dangle after the first call.
  std::vector<std::string_view> fragments;
  // A plain function pointer: the lambdas in the tables convert to it only because they capture
  // nothing, so whatever a sentence needs must come in through subject.
  std::string (*words)(std::string_view subject);
};

bool matches(const Rule& rule, std::string_view text) {
  return std::any_of(rule.fragments.begin(), rule.fragments.end(),
                     [&](std::string_view fragment) { return has(text, fragment); });
}

// The HTTP client's transport failures, in libcurl's words, first match wins.
const std::vector<Rule>& transport_rules() {
  // A text such as "Failed to connect: Connection timed out" fits both the timeout and the connect
  // rule and is told as a timeout, because that rule stands first. Place a new rule before any
  // whose fragments also occur in its texts.
  static const std::vector<Rule> rules = {
      // CURLE_COULDNT_RESOLVE_HOST (6), and a connect that found no route (7, ENETUNREACH)
      {{"Could not resolve host", "Couldn't resolve host", "Network is unreachable"},
       [](std::string_view server) {
         return "No internet connection (" + std::string(server) + " could not be reached)";
       }},
      // CURLE_COULDNT_RESOLVE_PROXY (5)
      {{"Could not resolve proxy", "Couldn't resolve proxy"},
       [](std::string_view) {
         return std::string("The proxy server could not be found (check the proxy settings)");
       }},
      // CURLE_OPERATION_TIMEDOUT (28), which the client reports as "timed out"
      {{"timed out", "Timeout was reached"},
       [](std::string_view server) {
         return capitalised(server) + " did not answer in time (the connection may be slow or down)";
       }},
      // CURLE_COULDNT_CONNECT (7)
      {{"Failed to connect", "Couldn't connect to server", "Could not connect to server",
        "Connection refused"},
       [](std::string_view server) {
         return capitalised(server) + " could not be reached (it refused the connection or is down)";
       }},
      // CURLE_SSL_CONNECT_ERROR (35), CURLE_PEER_FAILED_VERIFICATION (60) and the other TLS codes
      {{"SSL certificate", "SSL:", "SSL connect error", "TLS connect error", "certificate problem",
        "certificate verify"},
       [](std::string_view server) {
         return "The secure connection to " + std::string(server) +
                " failed (its certificate could not be checked)";
       }},
      // CURLE_GOT_NOTHING (52), CURLE_SEND_ERROR (55), CURLE_RECV_ERROR (56), CURLE_PARTIAL_FILE (18)
      {{"Empty reply from server", "Send failure", "Recv failure", "Connection reset",
        "Transferred a partial file", "transfer closed with"},
       [](std::string_view server) {
         return "The connection to " + std::string(server) + " broke off (try again)";
       }},
  };
  return rules;
}

// What emulators print when they cannot start, first match wins.
const std::vector<Rule>& start_rules() {
  static const std::vector<Rule> rules = {
      // no display: RetroArch's video driver, SDL, Qt and plain X11 programs
      {{"video_driver_init_internal", "Cannot open video driver", "Failed to initialize video driver",
        "cannot open display", "can't open display", "could not open display",
        "could not connect to display", "Unable to open display", "No available video device",
        "open X display", "XOpenDisplay"},
       [](std::string_view name) {
         return std::string(name) +
                " needs a display to show the game, and none is available here (start Lumetra "
                "on the desktop)";
       }},
      {{"Failed to open libretro core", "Failed to load core", "Frontend is built for dynamic "
        "libretro cores, but path is not set"},
       [](std::string_view name) { return std::string(name) + " could not load the emulator core"; }},
      {{"Failed to load content", "Could not read content file"},
       [](std::string_view name) { return std::string(name) + " could not open the game file"; }},
  };
  return rules;
}

}  // namespace

std::string plain_transport(std::string_view technical, std::string_view server) {
  for (const auto& rule : transport_rules())
    if (matches(rule, technical)) return rule.words(server);
  return std::string(technical);
}

std::string emulator_name(std::string_view program) {
  static const std::pair<std::string_view, std::string_view> known[] = {
      {"retroarch", "RetroArch"},     {"dolphin-emu", "Dolphin"}, {"dolphin", "Dolphin"},
      {"flycast", "Flycast"},         {"pcsx2-qt", "PCSX2"},      {"pcsx2", "PCSX2"},
      {"duckstation-qt", "DuckStation"}, {"duckstation", "DuckStation"},
      {"ppsspp", "PPSSPP"},           {"ppssppsdl", "PPSSPP"},    {"ppssppqt", "PPSSPP"},
  };
  // The whole name is compared in lower case: "PCSX2-Qt" gives "PCSX2", while "pcsx2.exe" or a
  // name with a folder in front matches nothing and comes back with its own capitals.
  std::string lower(program);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& [file, name] : known)
    if (lower == file) return std::string(name);
  return std::string(program);
}

std::string emulator_start_failure(std::string_view program, const std::vector<std::string>& lines) {
  const std::string name = emulator_name(program);
  // The rules form the outer loop, so the table's order outranks the order of the lines: if
  // "Failed to load content" was printed first and "Cannot open video driver" later, the user
  // still reads about the missing display.
  for (const auto& rule : start_rules())
    for (const auto& line : lines)
      if (matches(rule, line)) return rule.words(name);
  return {};
}

}  // namespace lumetra::wording
