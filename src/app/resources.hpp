#pragma once
// Where the program's own files lie.
#include <filesystem>
#include <string>

namespace lumetra::app {

// The folder that holds the running executable.
std::filesystem::path executable_dir();
// The web files: the source tree's web/ for a program run from its build tree, else the
// installed copy in <prefix>/share/lumetra/web.
std::filesystem::path web_folder(const std::filesystem::path& executable_dir);

}  // namespace lumetra::app

namespace lumetra::app {

// The running executable's file name.
std::string executable_name();

}  // namespace lumetra::app
