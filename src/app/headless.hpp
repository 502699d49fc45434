#pragma once
// Headless mode: the HTTP server alone, in the foreground.
namespace lumetra::app {

// Announces the address on standard output and serves until interrupted or told to quit, then
// ends the process with code 0; ends it with code 1 when the port cannot be bound. Never
// returns: threads of the start-up tasks may still be running.
[[noreturn]] int run_headless();

}  // namespace lumetra::app
