// Which device Dolphin is pointed at, from scripted controllers and from a joystick that SDL
// really lists.
#include <gtest/gtest.h>

#include <SDL.h>

#include "fakes/platform/fake_gamepads.hpp"
#include "lumetra/gamepads/gamepads.hpp"

namespace lumetra::gamepads {
namespace {

TEST(DolphinDevice, LowestXInputSlotThenJoystickNameThenNone) {
  struct Case {
    fakes::FakeGamepads pads;
    std::optional<std::string> device;
  } cases[] = {
      {{{2}, std::nullopt, false}, "XInput/2/Gamepad"},
      {{{3, 1}, std::string("Other"), false}, "XInput/1/Gamepad"},
      {{{}, std::string("8BitDo Pro 2"), false}, "SDL/0/8BitDo Pro 2"},
      {{{}, std::string(""), false}, std::nullopt},
      {{{}, std::nullopt, false}, std::nullopt},
      {{{0}, std::string("x"), true}, std::nullopt},  // every failure counts as no device
  };
  for (const auto& c : cases) EXPECT_EQ(dolphin_device(c.pads.ops()), c.device);
}

TEST(SystemGamepads, ListsAVirtualJoystickByItsNameWithoutTheTrailingBlank) {
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
  SDL_VirtualJoystickDesc desc{};
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.naxes = 6;
  desc.nbuttons = 15;
  desc.name = "Lumetra Test Pad ";
  const int index = SDL_JoystickAttachVirtualEx(&desc);
  ASSERT_GE(index, 0) << SDL_GetError();

  EXPECT_TRUE(xinput_slots().empty());  // no XInput on this system
  EXPECT_EQ(first_joystick_name(), "Lumetra Test Pad");
  EXPECT_EQ(dolphin_device(), "SDL/0/Lumetra Test Pad");

  SDL_JoystickDetachVirtual(index);
  SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
}

}  // namespace
}  // namespace lumetra::gamepads
