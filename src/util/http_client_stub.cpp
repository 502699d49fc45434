// Temporary stand-in until the HTTP client lands: every request fails.
#include "util/http_client.hpp"

#include <cctype>

namespace lumetra::util::http {

std::string Result::header(std::string_view) const { return ""; }

Result request(std::string_view, const std::string&, std::string_view, const Options&) {
  Result r;
  r.error = "no HTTP client";
  return r;
}
Result get(const std::string& url, const Options& o) { return request("GET", url, {}, o); }
Result head(const std::string& url, const Options& o) { return request("HEAD", url, {}, o); }
Result post_json(const std::string& url, std::string_view body, const Options& o) {
  return request("POST", url, body, o);
}
Result download(const std::string& url, const std::filesystem::path&, const Progress&,
                const Options& o, std::size_t) {
  return request("GET", url, {}, o);
}

std::string quote(std::string_view text, std::string_view keep) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '_' || c == '.' || c == '-' || c == '~' ||
        keep.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace lumetra::util::http
