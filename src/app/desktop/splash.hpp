#pragma once
// Lets the update steps show their splash through the window host.
namespace lumetra::app::desktop {

void install_splash();

}  // namespace lumetra::app::desktop
