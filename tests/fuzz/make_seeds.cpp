// Writes the fuzzer's seed files: small infected-shaped, viral-shaped, unrepairable and clean
// images from the sample builder, each cut to the least size its match needs.
#include <cstdio>
#include <string>

#include "SampleBuilder.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string dir = argv[1];
  int written = 0;
  // Counts only the seeds that reached the disk, so a refused build and a failed write both show
  // up in the exit code.
  auto put = [&](const char* name, const sample::Bytes& b) {
    if (sample::WriteFileBytes(dir + "/" + name, b)) ++written;
  };
  const sample::Bytes clean2 = sample::BuildCleanImage(2), clean1 = sample::BuildCleanImage(1);
  put("clean2", clean2);
  sample::Bytes out;
  sample::InfectKnobs k;
  // An explicit size keeps BuildInfected from padding the seed to 73000 bytes. clean2 has 2048
  // bytes, so this gives 2048 + 1024 + 16 + 512 = 3600.
  k.fileSize = static_cast<std::uint32_t>(clean2.size()) + 0x400 + 0x10 + 512;
  if (sample::BuildInfected(clean2, k, out)) put("infected2", out);
  // The size follows the clean image, so it has to be set again whenever the base changes; the
  // unrepairable seed below reuses this one.
  k.fileSize = static_cast<std::uint32_t>(clean1.size()) + 0x400 + 0x10 + 512;
  if (sample::BuildInfected(clean1, k, out)) put("infected1", out);
  if (sample::BuildUnrepairable(clean1, k, out)) put("unrepairable", out);
  k.code.movDistance = 2;
  k.code.xorDistance = 16;
  k.code.rolDistance = 8;
  k.code.displacement = -40;
  k.fileSize = static_cast<std::uint32_t>(clean2.size()) + 0x400 + 0x10 + 512;
  if (sample::BuildInfected(clean2, k, out)) put("infected_far", out);
  if (sample::BuildViral(4096, sample::ViralCode(), out)) put("viral", out);
  std::printf("%d seeds\n", written);
  return written == 6 ? 0 : 1;
}
