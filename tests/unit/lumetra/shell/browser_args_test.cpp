// The web engine's extra switches, composed at desktop start-up.
#include <gtest/gtest.h>

#include "lumetra/shell/browser_args.hpp"

namespace lumetra::shell {
namespace {

// A switch is added when its text doesn't occur in the arguments yet, and the user's own switches
// stay in front.
TEST(BrowserArguments, AddsEachSwitchOnceInOrder) {
  struct Case {
    const char* old;
    bool software;
    const char* expected;
  };
  // Outer blanks are trimmed only when something is added: "  --x  " loses its leading two, while
  // its trailing two plus the joining one make three in the middle. With nothing to add, the text
  // comes back unchanged.
  const Case cases[] = {
      {"", false, "--use-fake-ui-for-media-stream"},
      {"", true, "--use-fake-ui-for-media-stream --disable-gpu --disable-gpu-compositing"},
      {"--lang=de", false, "--lang=de --use-fake-ui-for-media-stream"},
      {"--lang=de", true, "--lang=de --use-fake-ui-for-media-stream --disable-gpu --disable-gpu-compositing"},
      {"  --use-fake-ui-for-media-stream  ", false, "  --use-fake-ui-for-media-stream  "},
      // the substring test: "--disable-gpu" occurs inside "--disable-gpu-compositing"
      {"--disable-gpu-compositing", true, "--disable-gpu-compositing --use-fake-ui-for-media-stream"},
      {"--use-fake-ui-for-media-stream --disable-gpu", true,
       "--use-fake-ui-for-media-stream --disable-gpu --disable-gpu-compositing"},
      {"  --x  ", false, "--x   --use-fake-ui-for-media-stream"},
  };
  // The quotes make outer blanks visible in a failure message.
  for (const auto& c : cases)
    EXPECT_EQ(browser_arguments(c.old, c.software), c.expected) << '"' << c.old << '"' << c.software;
}

}  // namespace
}  // namespace lumetra::shell
