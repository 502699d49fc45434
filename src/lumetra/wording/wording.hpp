#pragma once
// Failures in plain words: what a user reads instead of a transport library's message or an
// emulator's last log lines. The technical text is for the log; callers write it there.
#include <string>
#include <string_view>
#include <vector>

namespace lumetra::wording {

// A request or download failure as the user reads it. A transport failure of the HTTP client
// (its one-line texts, which are libcurl's messages for each error code, or "timed out")
// found anywhere in technical becomes one sentence about server, "the download server" for
// the installers; any other text, an HTTP error status included, comes back unchanged.
std::string plain_transport(std::string_view technical,
                            std::string_view server = "the download server");

// Why an emulator that ended at once did not start, from the last lines it printed: one
// sentence naming the emulator (its program name, "retroarch", shown as "RetroArch"), or empty
// when the lines show no known cause.
std::string emulator_start_failure(std::string_view program, const std::vector<std::string>& lines);

// The emulator's name as the user knows it: "retroarch" -> "RetroArch", "dolphin-emu" ->
// "Dolphin"; another name as it is.
std::string emulator_name(std::string_view program);

}  // namespace lumetra::wording
