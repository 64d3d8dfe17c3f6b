// Deadlines of waits on descriptors, as poll takes them.
#pragma once

#include <chrono>
#include <climits>

namespace platform {

// Milliseconds left until `deadline`, rounded up: at least 0, at most
// INT_MAX.
inline int millis_left(std::chrono::steady_clock::time_point deadline) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace platform
