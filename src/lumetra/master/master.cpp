#include "lumetra/master/master.hpp"

#include <nlohmann/json.hpp>

#include "lumetra/config/config.hpp"
#include "lumetra/services/services.hpp"
#include "util/utf8_text.hpp"

namespace lumetra::master {
namespace {

// The account record's text field at key (inside user when given), or "".
std::string account_text(const char* user_key, const char* key) {
  const Json config = config::load();
  const auto account = config.find("account");
  if (account == config.end() || !account->is_object()) return {};
  const Json* record = &*account;
  if (user_key) {
    const auto user = record->find(user_key);
    if (user == record->end() || !user->is_object()) return {};
    record = &*user;
  }
  const auto value = record->find(key);
  return value != record->end() && value->is_string() ? value->get<std::string>() : std::string();
}

// scheme://host[:port] of a URL, lower-cased; empty when it has none.
std::string origin_of(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  const auto path = url.find_first_of("/?#", scheme_end + 3);
  std::string origin(url.substr(0, path));
  for (auto& c : origin) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return origin;
}

}  // namespace

std::string url() {
  // the address set in the interface's settings, else LUMETRA_MASTER_URL
  const Json config = config::load();
  const auto set = config.find("master_url");
  if (set != config.end() && set->is_string()) {
    std::string value = set->get<std::string>();
    while (!value.empty() && value.back() == '/') value.pop_back();
    if (value.rfind("http://", 0) == 0 || value.rfind("https://", 0) == 0) return value;
  }
  return services::master_url();
}

std::string _token() { return account_text(nullptr, "token"); }

std::string _nick() {
  std::string name = account_text("user", "username");
  if (name.empty()) name = "Lumetra Player";
  return util::first_chars(name, 32);
}

std::string _master_host(std::string_view base) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (base.substr(0, scheme.size()) == scheme) {
      base.remove_prefix(scheme.size());
      break;
    }
  }
  base = base.substr(0, base.find(':'));
  return std::string(base.substr(0, base.find('/')));
}

std::string _master_host() { return _master_host(url()); }

bool is_master_url(std::string_view address) {
  const std::string origin = origin_of(address);
  return !origin.empty() && origin == origin_of(url());
}

}  // namespace lumetra::master
