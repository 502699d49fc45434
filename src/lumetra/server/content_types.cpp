/*
 * Chooses a content type from a file's extension alone, never from its contents. The extension is
 * lowered, looked up in a fixed table, and the charset is appended afterwards for textual types,
 * so table entries must be bare types without parameters.
 */
#include <algorithm>
#include <cctype>
#include <string>
#include <unordered_map>

#include "lumetra/server/file_responder.hpp"

namespace lumetra::server {

namespace {

const std::unordered_map<std::string, std::string>& types() {
  // Built once, on the first call, and only read afterwards. Keys need the leading dot and lower
  // case, or the lookup cannot match them.
  static const std::unordered_map<std::string, std::string> table = {
      {".html", "text/html"},        {".htm", "text/html"},
      {".css", "text/css"},          {".js", "text/javascript"},
      {".mjs", "text/javascript"},   {".json", "application/json"},
      {".map", "application/json"},  {".txt", "text/plain"},
      {".xml", "text/xml"},          {".csv", "text/csv"},
      {".svg", "image/svg+xml"},     {".png", "image/png"},
      {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},         {".webp", "image/webp"},
      {".bmp", "image/bmp"},         {".ico", "image/x-icon"},
      {".avif", "image/avif"},       {".mp4", "video/mp4"},
      {".webm", "video/webm"},       {".mkv", "video/x-matroska"},
      {".mov", "video/quicktime"},   {".mp3", "audio/mpeg"},
      {".ogg", "audio/ogg"},         {".opus", "audio/ogg"},
      {".wav", "audio/wav"},         {".m4a", "audio/mp4"},
      {".flac", "audio/flac"},       {".woff", "font/woff"},
      {".woff2", "font/woff2"},      {".ttf", "font/ttf"},
      {".otf", "font/otf"},          {".wasm", "application/wasm"},
  };
  return table;
}

bool is_text(const std::string& type) {
  return type.starts_with("text/") || type == "application/json" || type == "image/svg+xml";
}

}  // namespace

std::string content_type_for(const std::filesystem::path& file) {
  std::string ext = file.extension().string();
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
  // plain char may hold for non-ASCII bytes.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto it = types().find(ext);
  // "a.tar.gz" is looked up as ".gz" and ends here, as does a name without an extension.
  if (it == types().end()) return "application/octet-stream";
  return is_text(it->second) ? it->second + "; charset=utf-8" : it->second;
}

}  // namespace lumetra::server
