// The update key compiled into this build. Only this file gets the definition, so changing the
// key rebuilds one object.
#include <string>

#ifndef LUMETRA_UPDATE_PUBLIC_KEY
#define LUMETRA_UPDATE_PUBLIC_KEY ""
#endif

namespace lumetra::update {

std::string embedded_public_key() { return LUMETRA_UPDATE_PUBLIC_KEY; }

}  // namespace lumetra::update
