#pragma once
// Event types every service client raises.
#include <functional>
#include <string>

namespace skylift {

// Percentage 0..100 of the transfer under way.
using ProgressHandler = std::function<void(int percent)>;
// A failure the client detected: the service's code and message, or an empty code and a fixed
// message for failures of its own.
using ServiceErrorHandler = std::function<void(const std::string& code, const std::string& msg)>;

}  // namespace skylift
