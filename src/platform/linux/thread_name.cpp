#include "platform/thread_name.hpp"

#include <pthread.h>

#include <cstring>
#include <string>

namespace lumetra::platform {

void name_this_thread(const char* name) {
  // the kernel keeps at most 15 characters
  const std::string cut = std::string(name).substr(0, 15);
  pthread_setname_np(pthread_self(), cut.c_str());
}

}  // namespace lumetra::platform
