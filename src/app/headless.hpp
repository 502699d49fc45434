#pragma once
// Headless mode: the HTTP server alone, in the foreground.
namespace lumetra::app {

// Announces the address on standard output and serves until interrupted (exit code 0);
// returns 1 when the port cannot be bound.
int run_headless();

}  // namespace lumetra::app
