// The master server's HTTP reader: any bytes from a client end in answers or a closed
// connection, never a crash, and every answer starts with a status line.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "master/http.hpp"

namespace {

class BytesStream final : public lumetra::master::Stream {
 public:
  explicit BytesStream(std::string_view in) : in_(in) {}
  long read(char* data, std::size_t size, lumetra::master::Clock::time_point) override {
    // small pieces, so heads and bodies split across reads
    const std::size_t n = std::min({size, in_.size() - at_, std::size_t{7}});
    std::memcpy(data, in_.data() + at_, n);
    at_ += n;
    return static_cast<long>(n);
  }
  bool write_all(const char* data, std::size_t size, lumetra::master::Clock::time_point) override {
    out.append(data, size);
    return true;
  }
  std::string out;

 private:
  std::string_view in_;
  std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace master = lumetra::master;
  BytesStream stream(std::string_view(reinterpret_cast<const char*>(data), size));
  master::HttpHandler handler;
  handler.body_limit = [](const master::Request&) { return std::size_t{4096}; };
  handler.handle = [](master::Request& req) {
    return master::Response::json(200, "{\"path\":" + std::to_string(req.path.size()) + "}");
  };
  handler.decorate = [](const master::Request&, master::Response&) {};
  handler.log = [](const master::Request&, int, std::uint64_t, std::int64_t) {};
  master::HttpLimits limits;
  limits.max_requests = 20;
  master::serve_http(stream, "127.0.0.1", false, handler, limits, [] { return false; });
  if (!stream.out.empty() && stream.out.rfind("HTTP/1.1 ", 0) != 0) __builtin_trap();
  master::percent_decode(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
