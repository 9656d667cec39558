// The SYSTEM hive reader of the rescue image over any bytes: as they are, and as the cells after
// a base block whose root offset is the input's first four bytes (so that the fuzzer reaches the
// keys and values at once).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "rescue/Hive.h"

namespace {

void Check(std::span<const std::uint8_t> hive) {
  std::string name;
  if (ReadComputerName(hive, name) && (name.empty() || name.size() > kMaxComputerName)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Check({data, size});
  if (size < 4) return 0;
  std::vector<std::uint8_t> hive(4096, 0);
  hive[0] = 'r', hive[1] = 'e', hive[2] = 'g', hive[3] = 'f';
  for (int i = 0; i < 4; ++i) hive[0x24 + i] = data[i];
  hive.insert(hive.end(), data + 4, data + size);
  Check(hive);
  return 0;
}
