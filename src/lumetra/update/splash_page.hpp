#pragma once
// The updater's splash page and the script calls that drive it.
#include <string>

namespace lumetra::update {

inline constexpr const char* SPLASH_TITLE = "Updating Lumetra";

// A self-contained page: logo (logo_data_url, an image data URL; none when empty), title,
// status line (status, or "Downloading v" + version + "…" when empty), progress bar and a
// rotating flavour line. It defines setProgress(p), setStatus(text) and setIndeterminate(on).
std::string _updater_html(const std::string& version, const std::string& status = "",
                          const std::string& logo_data_url = "");

// Scripts that call a page function only when the page already defines it.
std::string progress_script(int percent);
std::string status_script(const std::string& text);  // setStatus, then setIndeterminate(true)

}  // namespace lumetra::update
