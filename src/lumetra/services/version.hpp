#pragma once

namespace lumetra {
// the version the API reports (/api/health, /api/state)
inline constexpr const char* VERSION = "0.1.0";
}  // namespace lumetra
