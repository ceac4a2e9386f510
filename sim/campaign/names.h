// The enum value whose name (its index in a table of names) is `name`.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace campaign {

template <class Enum, std::size_t N>
std::optional<Enum> value_named(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == name) return static_cast<Enum>(i);
  }
  return std::nullopt;
}

}  // namespace campaign
