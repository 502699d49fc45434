#include "lumetra/cloudsave/cloudsave.hpp"

namespace lumetra::cloudsave {

// Cloud saves are not offered yet: there is never anything to restore.
void auto_pull_if_absent(const Json&) {}

}  // namespace lumetra::cloudsave
