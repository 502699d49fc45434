// Temporary stand-in for the HTTP client until the real one is merged: plain GET over libcurl.
#include <curl/curl.h>

#include "util/http_client.hpp"

namespace lumetra::util::http {

namespace {
// libcurl may call this many times for one body, each time with a piece that has no terminating
// zero, so the length comes from size * count. Returning any other number would make libcurl stop
// the transfer with a write error.
size_t append(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}
}  // namespace

Result get(const std::string& url, const Options& options) {
  Result result;
  CURL* curl = curl_easy_init();
  if (!curl) {
    result.error = "curl unavailable";
    return result;
  }
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : options.headers)
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for its time-outs, which matters when several threads run.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout_s * 1000));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
  CURLcode code = curl_easy_perform(curl);
  long status = 0;
  // Read even after a failure: a transfer that breaks off after the status line keeps its status
  // beside the error.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  result.status = static_cast<int>(status);
  result.ok = code == CURLE_OK && status >= 200 && status < 300;
  if (code != CURLE_OK) result.error = curl_easy_strerror(code);
  else if (!result.ok) result.error = "HTTP Error " + std::to_string(status);
  // Freed only now because libcurl keeps a pointer to the list, not a copy.
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return result;
}

}  // namespace lumetra::util::http
