/*
 * Holds the port number and Bonjour service type as compile-time constants.
 */
#pragma once

#include <cstdint>
#include <string_view>

namespace duvo::Service {

constexpr std::uint16_t port = 9743;
constexpr std::string_view bonjourType = "_duvo._tcp";

}  // namespace duvo::Service
