#pragma once
// File answers: safe lookup below a root folder, content types, validators (ETag,
// Last-Modified, 304) and single byte ranges (206, 416).
#include <filesystem>
#include <string>
#include <string_view>

#include "lumetra/server/routes.hpp"

namespace lumetra::server {

// The content type for a file name; text types and scripts carry "; charset=utf-8".
std::string content_type_for(const std::filesystem::path& file);

enum class Lookup { found, missing, forbidden };
struct Resolved {
  Lookup status = Lookup::missing;
  std::filesystem::path file;  // set when found
};
// Finds relative (a decoded URL path) below root. Anything that would leave the root,
// lexically ("..", backslashes, NUL) or through a symbolic link, is forbidden.
Resolved resolve_below(const std::filesystem::path& root, std::string_view relative);

// 403 / 404 / the file found below root.
Response file_response(const std::filesystem::path& root, std::string_view relative,
                       const Request& request, const std::string& content_type = {});
// Answers with an existing regular file, honouring conditional and range headers.
Response send_file(const std::filesystem::path& file, const Request& request,
                   std::string content_type = {});

}  // namespace lumetra::server
