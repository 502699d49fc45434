#pragma once
// The shutdown chore of the desktop program: ending the web engine's helper processes that
// it started, and nothing else.
#include <vector>

#include "platform/process_tree.hpp"

namespace lumetra::update {

// The descendants of self (transitively) that are web-engine helpers: executable names
// "QtWebEngineProcess" (any case, with or without ".exe"), "msedgewebview2.exe" and
// "lumetra.exe". Emulators and games started by the program have other names and are kept.
std::vector<platform::ProcessEntry> webview_helpers(const std::vector<platform::ProcessEntry>& snapshot,
                                                    int self);

// Ends every such helper of the current process; never fails.
void _kill_webview_helpers();

// Nothing to do on this system: files have no mark of the web here.
inline void _strip_motw(const auto&) {}

}  // namespace lumetra::update
