// Data URLs from pages and uploads: decoding, the media subtype and the type checks are safe
// on any text, and a decoded payload re-encodes to a data URL that decodes the same.
#include <cstdint>
#include <string>
#include <string_view>

#include "lumetra/customize/bg_image.hpp"
#include "lumetra/customize/customize.hpp"
#include "lumetra/customize/sources.hpp"
#include "util/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace customize = lumetra::customize;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto subtype = customize::data_url_subtype(text);
  if (subtype.size() > text.size()) __builtin_trap();
  customize::_img_ext(text);
  customize::_audio_ext(text);
  if (const auto bytes = customize::decode_data_url(text)) {
    customize::_is_image(*bytes);
    const std::string again = "data:image/png;base64," + lumetra::util::base64_encode(*bytes);
    const auto round = customize::decode_data_url(again);
    if (!round || *round != *bytes) __builtin_trap();
  }
  customize::is_web_url(text);
  return 0;
}
