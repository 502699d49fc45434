// Failures in plain words: the HTTP client's transport texts and emulators' start failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lumetra/wording/wording.hpp"

namespace lumetra::wording {
namespace {

// Checks how technical failure texts become sentences for the player. One table pairs raw
// transport texts with the exact sentence plain_transport must return, the other pairs a program
// and its printed lines with the result of emulator_start_failure. The parameterized fixtures hold
// no state, so a new case is one more row, and the expected sentences must match character for
// character. Two plain tests beside the tables cover the server name passed as a second argument
// and the display names of emulators.
struct TransportCase {
  const char* technical;  // as the HTTP client and the installers report it
  const char* plain;
};

class Transport : public ::testing::TestWithParam<TransportCase> {};

TEST_P(Transport, BecomesOneSentence) {
  EXPECT_EQ(plain_transport(GetParam().technical), GetParam().plain);
}

// These five are the sentences for a call without a server name, where the text speaks of the
// download server. Several raw texts share each of them, so a change of wording in plain_transport
// is followed here once.
constexpr const char* kOffline = "No internet connection (the download server could not be reached)";
constexpr const char* kRefused = "The download server could not be reached (it refused the connection or is down)";
constexpr const char* kSlow = "The download server did not answer in time (the connection may be slow or down)";
constexpr const char* kTls = "The secure connection to the download server failed (its certificate could not be checked)";
constexpr const char* kBroken = "The connection to the download server broke off (try again)";

// The start of a text does not decide its sentence: rows beginning with "Failed to connect to" end
// up as kOffline, kRefused or kSlow, depending on the reason after the last colon. A recognised
// text loses its "download of ... failed:" wrapper, while an unrecognised one keeps it and comes
// back unchanged, as does an empty one.
INSTANTIATE_TEST_SUITE_P(
    CurlTexts, Transport,
    ::testing::Values(
        // CURLE_COULDNT_RESOLVE_HOST, as the installers wrap it, and in older libcurl's words
        TransportCase{"download of LumetraDolphin.zip failed: Could not resolve host: master.lumetra.app", kOffline},
        TransportCase{"Couldn't resolve host 'master.lumetra.app'", kOffline},
        TransportCase{"Failed to connect to 192.0.2.1 port 80 after 2 ms: Network is unreachable", kOffline},
        TransportCase{"Could not resolve proxy: proxy.lan",
                      "The proxy server could not be found (check the proxy settings)"},
        // CURLE_COULDNT_CONNECT
        TransportCase{"Failed to connect to 127.0.0.1 port 1 after 0 ms: Couldn't connect to server", kRefused},
        TransportCase{"Failed to connect to 127.0.0.1 port 1 after 0 ms: Connection refused", kRefused},
        // CURLE_OPERATION_TIMEDOUT: the client's own text, and a connect that ran out of time
        TransportCase{"download of RetroArch.7z failed: timed out", kSlow},
        TransportCase{"Failed to connect to example.org port 443 after 10001 ms: Timeout was reached", kSlow},
        // TLS
        TransportCase{"SSL certificate problem: unable to get local issuer certificate", kTls},
        TransportCase{"SSL: no alternative certificate subject name matches target host name 'x'", kTls},
        // the connection broke
        TransportCase{"download of mgba failed: transfer closed with 4096 bytes remaining to read", kBroken},
        TransportCase{"Recv failure: Connection reset by peer", kBroken},
        TransportCase{"Empty reply from server", kBroken},
        // not a transport failure: as it was
        TransportCase{"download of mgba failed: HTTP Error 404: Not Found", "download of mgba failed: HTTP Error 404: Not Found"},
        TransportCase{"retroarch.exe not found after extraction", "retroarch.exe not found after extraction"},
        TransportCase{"", ""}));

// A plain TEST can share the name Transport with the fixture because the table's cases are
// registered under CurlTexts/Transport.
TEST(Transport, NamesTheServerItIsAbout) {
  EXPECT_EQ(plain_transport("Could not resolve host: master.lumetra.app", "the Lumetra server"),
            "No internet connection (the Lumetra server could not be reached)");
  // The name is passed in lower case with its article; at the start of a sentence its first letter
  // is raised, so "the Lumetra server" becomes "The Lumetra server".
  EXPECT_EQ(plain_transport("timed out", "the Lumetra server"),
            "The Lumetra server did not answer in time (the connection may be slow or down)");
}

// Starts with a space because the emulator's name is put in front. It is a std::string so that
// "RetroArch" + kNoDisplay joins text; two character pointers could not be added.
const std::string kNoDisplay =
    " needs a display to show the game, and none is available here (start Lumetra on the desktop)";

struct StartCase {
  // Becomes part of the test's name through the lambda at the end of the table, so it must be
  // unique and made of letters, digits and underscores.
  const char* name;
  const char* program;
  std::vector<std::string> lines;
  // Empty when the printed lines tell no known cause, or when there are none.
  std::string plain;
};

class StartFailure : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartFailure, SaysWhyInPlainWords) {
  EXPECT_EQ(emulator_start_failure(GetParam().program, GetParam().lines), GetParam().plain);
}

// The cause decides, not the order of lines: in display_first the content failure is printed
// first, yet the result speaks of the display. The program "broken" has no display name, so its
// sentence starts with the name as given.
INSTANTIATE_TEST_SUITE_P(
    Emulators, StartFailure,
    ::testing::Values(
        StartCase{"retroarch_without_display", "retroarch",
                  {"[INFO] [Video]: Starting threaded video driver ...",
                   "[ERROR] [Video]: Cannot open video driver.. Exiting ...",
                   "[ERROR] Fatal error received in: \"video_driver_init_internal()\""},
                  "RetroArch" + kNoDisplay},
        StartCase{"qt_emulator_without_display", "dolphin-emu",
                  {"qt.qpa.xcb: could not connect to display ", "Aborted"}, "Dolphin" + kNoDisplay},
        // a display failure is named before what follows from it
        StartCase{"display_first", "retroarch",
                  {"[ERROR] Failed to load content", "[ERROR] Could not open X display"},
                  "RetroArch" + kNoDisplay},
        StartCase{"core_cannot_load", "retroarch",
                  {"[ERROR] Failed to open libretro core: \"/usr/lib/x/nestopia_libretro.so\""},
                  "RetroArch could not load the emulator core"},
        StartCase{"content_cannot_load", "broken", {"probe 9", "Failed to load content: bad core"},
                  "broken could not open the game file"},
        StartCase{"unknown_cause", "retroarch", {"[INFO] bye"}, ""},
        StartCase{"nothing_printed", "retroarch", {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A program without a known display name keeps its own, as my-emu does.
TEST(StartFailure, EmulatorNames) {
  EXPECT_EQ(emulator_name("retroarch"), "RetroArch");
  EXPECT_EQ(emulator_name("PCSX2-qt"), "PCSX2");
  EXPECT_EQ(emulator_name("my-emu"), "my-emu");
}

}  // namespace
}  // namespace lumetra::wording
