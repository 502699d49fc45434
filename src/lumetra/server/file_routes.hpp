#pragma once
// The GET answer for every path that is not an API route: "/" and the web files, the data
// folders (boxart/, custom/, widget/, media/, screenshots/) and the emoji proxy.
#include "lumetra/server/routes.hpp"

namespace lumetra::server {

Response file_route(const Request& request);

}  // namespace lumetra::server
