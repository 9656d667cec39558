// cleavix-hive-name HIVE: prints the computer name kept in a Windows SYSTEM hive (made safe for
// a file name), exit status 0; 1 when the file holds none or cannot be read. The rescue image
// names a machine's logs with it. Reads at most the first 64 MiB of the file.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "rescue/Hive.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("Usage: cleavix-hive-name HIVE\n", stderr);
    return 1;
  }
  const int fd = open(argv[1], O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 1;
  constexpr std::size_t kMax = 64u << 20;
  std::vector<std::uint8_t> data;
  std::uint8_t block[65536];
  while (data.size() < kMax) {
    const ssize_t n = read(fd, block, sizeof block);
    if (n <= 0) break;
    data.insert(data.end(), block, block + std::min<std::size_t>(static_cast<std::size_t>(n), kMax - data.size()));
  }
  close(fd);
  std::string name;
  if (!ReadComputerName(data, name)) return 1;
  std::printf("%s\n", name.c_str());
  return 0;
}
