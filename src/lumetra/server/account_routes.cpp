// What the account screen needs from the back end: the master server's address, which the page
// then talks to directly (the master answers loopback pages' cross-origin requests), and the
// export of the account's data, which the back end fetches and keeps as a file in the data
// folder: a pad has no file dialog and the window no downloads. The signed-in account itself
// is stored through /api/config.
#include <nlohmann/json.hpp>

#include <ctime>

#include "lumetra/config/config.hpp"
#include "lumetra/master/master.hpp"
#include "lumetra/server/route_table.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "util/json_access.hpp"
#include "util/json_text.hpp"

namespace lumetra::server {
namespace {

Json failed(const std::string& error) {
  Json answer = Json::object();
  answer["ok"] = false;
  answer["error"] = error;
  return answer;
}

// The user name as part of a file name: letters, digits, "-" and "_" only.
std::string file_safe(const std::string& name) {
  std::string out;
  for (const char c : name.substr(0, 32))
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_')
      out += c;
  return out.empty() ? "account" : out;
}

}  // namespace

void add_account_routes(Routes& routes) {
  routes.get("/api/master", [](const Request&) {
    Json answer = Json::object();
    answer["url"] = master::url();
    return json_response(answer);
  });
  // Everything the master server keeps of the signed-in account, saved as
  // exports/account-<name>-<date and time>.json in the data folder; the answer names the file.
  routes.post("/api/account/export", [](const Request&) {
    if (master::_token().empty()) return json_response(failed("Sign in first."));
    Json data;
    try {
      data = master::_master("GET", "/api/account/export");
    } catch (const master::MasterError& e) {
      return json_response(failed(e.what()));
    }
    data.erase("ok");
    char stamp[32] = "now";
    if (const auto local = platform::local_fields(std::time(nullptr)))
      std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &*local);
    const std::string user = util::text_member(util::member(data, "user"), "username");
    const auto path = config::data_dir() / "exports" / ("account-" + file_safe(user) + "-" + stamp + ".json");
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    std::string error;
    if (!platform::atomic_write(path, util::dumps_file(data), &error))
      return json_response(failed("The export could not be written: " + error));
    Json answer = Json::object();
    answer["ok"] = true;
    answer["path"] = path.string();
    return json_response(answer);
  });
}

}  // namespace lumetra::server
