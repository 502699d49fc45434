#include "lumetra/controllers/controllers.hpp"

namespace lumetra::controllers {

// No emulator has a binding writer yet: each keeps its own bindings.
void apply_for_emulator(std::string_view, std::string_view) {}

}  // namespace lumetra::controllers
