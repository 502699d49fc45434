#pragma once
// Recovery from starts that never showed the interface. Each start of the packaged program
// marks itself pending in the `_boot` record of the configuration; the interface confirms it
// through /api/booted once it has rendered. A start that finds the previous one unconfirmed
// repairs what costs nothing: the web engine's data folder is cleared, and from the second
// failure on the user is told which packages of the web engine to reinstall. Settings that an
// earlier build switched by its own decision (software rendering on, the overlay off) are
// switched back by the next confirmed start.
#include <filesystem>
#include <string>
#include <vector>

namespace lumetra::selfheal {

inline constexpr const char* RESTORED_GPU = "restored GPU rendering";
inline constexpr const char* RESTORED_OVERLAY = "restored overlay";
inline constexpr const char* CLEARED_CACHE = "cleared web engine cache";
inline constexpr const char* REINSTALL_ENGINE =
    "the web engine keeps failing: reinstall Qt WebEngine (Debian and Ubuntu: sudo apt install "
    "--reinstall libqt6webenginecore6 libqt6webenginecore6-bin libqt6webenginewidgets6; "
    "Fedora: sudo dnf reinstall qt6-qtwebengine)";

// The folder that holds the web engine's profile, cache and storage: "webengine" in the data
// directory. The window host points the engine's profile there, so the program owns it.
std::filesystem::path engine_data_folder();

struct Outcome {
  int fails = 0;
  std::vector<std::string> actions;
};

// Runs before the local server starts; see the header comment. Reads and writes config.json.
Outcome self_heal();

// "[self-heal] recovering from N failed boot(s): a, b"; empty when there are no actions.
std::string report_line(const Outcome& outcome);

}  // namespace lumetra::selfheal
