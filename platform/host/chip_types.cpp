#include "chip_types.h"

namespace sim {

std::string Pin::name() const {
  return std::string("P") + static_cast<char>('A' + static_cast<int>(port)) + std::to_string(number);
}

}  // namespace sim
