// cleavix-sample: makes inert infected-shaped and viral-shaped samples, and checks files with the
// program's own detection and repair code. Exit status 0 on success, 1 on a failed command, 2 on a
// usage error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "SampleBuilder.h"
#include "infection/InfectionImage.h"

namespace {

// Turns a command line into one run over whole files held in memory: arguments are parsed into one
// options record, then a single command branch builds, checks or repairs a byte buffer. Parsing
// finishes before any file is touched, so a bad knob costs only the usage text and status 2.
// Commands that take an input and an output path leave their result in a shared buffer written at
// the end, while the others finish inside their own branch. The samples come from the sample
// builder, but the verdicts and the repair come from the program's own infection code.
const char kUsage[] =
    "usage: cleavix-sample COMMAND ARGS [--knob=value ...]\n"
    "\n"
    "  infect CLEAN_PE OUT        infected-shaped copy of a PE32 program (repairable to CLEAN_PE)\n"
    "  unrepairable CLEAN_PE OUT  infected-shaped copy whose section table lists only the\n"
    "                             virus's three sections: found infected, repair refused\n"
    "  viral OUT --size=N         stand-alone viral-shaped file of N bytes (N >= 2048)\n"
    "  clean OUT [--sections=N] [--size=N]\n"
    "                             small clean PE32 image (not runnable), N sections (0..11)\n"
    "  check FILE                 prints \"infected=0|1 viral=0|1\" (the program's tests)\n"
    "  repair IN OUT              the program's repair of a copy: OUT is IN repaired and cut;\n"
    "                             fails (status 1, no OUT) when the repair is refused\n"
    "\n"
    "knobs (numbers in decimal or 0x hex):\n"
    "  --size=N            file size (infect: default 73000 or what the layout needs)\n"
    "  --stub-address=N    mov esi immediate (infect default 0x418000, viral 0x46F000)\n"
    "  --displacement=N    the stub jump's rel32, signed (default 64)\n"
    "  --mov=N --xor=N --rol=N   distances of the three target instructions (default 0)\n"
    "  --mov-top=N         top byte of the mov ecx immediate (default 0)\n"
    "  --tail-last=N       last byte of the stub tail (default 0)\n"
    "  --stub-offset=N     entry stub's offset in its section (infect, default 16; 0 = section start)\n"
    "  --entry-from-previous   with --stub-offset=0: reach the stub through the previous section\n"
    "  --kept-entry=N      entry point kept for the repair (default the program's)\n"
    "  --cut=N             PointerToRawData of the first added section (default the clean length)\n"
    "  --checksum=N        CheckSum of the infected header (default 0x1A2B3)\n"
    "  --sections=N        (clean) number of sections\n";

// Base 0 lets strtoll pick the radix from the prefix: 0x10 gives 16, and a leading zero means
// octal, so 010 gives 8. Empty text and trailing characters such as 12k are refused.
bool ParseNumber(const char* text, long long& value) {
  char* end = nullptr;
  value = std::strtoll(text, &end, 0);
  return end != text && *end == '\0';
}

// Holds the parsed command line. Two sets of entry code knobs exist because infect and viral
// samples start from different stub addresses.
struct Options {
  sample::InfectKnobs infect;
  sample::EntryCodeKnobs code;  // for viral
  bool stubAddressSet = false;
  // -1 means no size was given, which keeps it distinct from an explicit 0.
  long long size = -1;
  long long sections = 2;
  std::vector<std::string> positional;
};

// Starts at index 2, behind the program name and the command. Knobs and paths may be mixed in any
// order, and a knob the command does not use is accepted without a message.
bool ParseArgs(int argc, char** argv, Options& o) {
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    // rfind with position 0 tests only the start of the argument, so a single-dash word counts as
    // a path.
    if (a.rfind("--", 0) != 0) {
      o.positional.push_back(a);
      continue;
    }
    std::string key = a.substr(2), value;
    const auto eq = key.find('=');
    if (eq != std::string::npos) {
      // The value must be taken before the key is cut. For --size=4096 the key text is size=4096
      // with eq at 4, giving the value 4096 and then the key size.
      value = key.substr(eq + 1);
      key = key.substr(0, eq);
    } else if (key != "entry-from-previous") {
      // Without an equals sign the next argument is the value, so --size 4096 works too. The one
      // flag without a value is exempt, or it would swallow a path.
      if (i + 1 >= argc) return false;
      value = argv[++i];
    }
    if (key == "entry-from-previous") {
      o.infect.entryFromPreviousSection = true;
      continue;
    }
    long long v = 0;
    if (!ParseNumber(value.c_str(), v)) return false;
    // The conversion keeps the low 32 bits, so -1 becomes 0xFFFFFFFF.
    auto u32 = static_cast<std::uint32_t>(v);
    auto& c = o.infect.code;
    if (key == "size") o.size = v;
    else if (key == "stub-address") { c.stubAddress = u32; o.stubAddressSet = true; }
    else if (key == "displacement") c.displacement = static_cast<std::int32_t>(v);
    else if (key == "mov") c.movDistance = u32;
    else if (key == "xor") c.xorDistance = u32;
    else if (key == "rol") c.rolDistance = u32;
    else if (key == "mov-top") c.movTopByte = static_cast<std::uint8_t>(v);
    else if (key == "tail-last") c.tailLastByte = static_cast<std::uint8_t>(v);
    else if (key == "stub-offset") o.infect.stubOffset = u32;
    else if (key == "kept-entry") o.infect.keptEntryPoint = u32;
    else if (key == "cut") o.infect.cutAt = u32;
    else if (key == "checksum") o.infect.checkSum = u32;
    else if (key == "sections") o.sections = v;
    else return false;
  }
  // The range check comes before the narrowing below, so the 32-bit file size equals what was
  // typed.
  if (o.size > 0xFFFFFFFFLL || o.size < -1) return false;
  if (o.size >= 0) o.infect.fileSize = static_cast<std::uint32_t>(o.size);
  // Copied after the loop so that every code knob reaches both sets whatever the argument order.
  // Only the stub address then differs, and only when the user did not choose one.
  o.code = o.infect.code;
  if (!o.stubAddressSet) o.code.stubAddress = sample::kViralStubAddress;
  return true;
}

// Returns the failed-command status so that callers can report and leave in one statement.
int Fail(const char* what, const std::string& path) {
  std::fprintf(stderr, "cleavix-sample: %s: %s\n", what, path.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // The argc test must come first, since argv[1] is not a string when no command was given.
  // Requested help goes to standard output with status 0, a missing command to standard error with
  // status 2.
  if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
    std::fputs(kUsage, argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  const std::string cmd = argv[1];
  Options o;
  if (!ParseArgs(argc, argv, o)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const auto& p = o.positional;
  sample::Bytes in, out;

  if ((cmd == "infect" || cmd == "unrepairable") && p.size() == 2) {
    if (!sample::ReadFileBytes(p[0], in)) return Fail("cannot read", p[0]);
    const bool ok = cmd == "infect" ? sample::BuildInfected(in, o.infect, out) : sample::BuildUnrepairable(in, o.infect, out);
    if (!ok) return Fail("not a PE32 program with room for the sample (or size too small)", p[0]);
  } else if (cmd == "viral" && p.size() == 1) {
    // Checked here because an unset size leaves the builder's own default in fileSize, which would
    // otherwise be used unnoticed.
    if (o.size < 0) return Fail("viral needs --size", p[0]);
    if (!sample::BuildViral(o.infect.fileSize, o.code, out)) return Fail("size too small", p[0]);
    if (!sample::WriteFileBytes(p[0], out)) return Fail("cannot write", p[0]);
    return 0;
  } else if (cmd == "clean" && p.size() == 1) {
    // Tested while still signed and 64 bits wide, before the cast could wrap a negative count.
    if (o.sections < 0 || o.sections > 11) return Fail("sections must be 0..11", p[0]);
    out = sample::BuildCleanImage(static_cast<std::uint32_t>(o.sections), o.size > 0 ? static_cast<std::uint32_t>(o.size) : 0);
    if (!sample::WriteFileBytes(p[0], out)) return Fail("cannot write", p[0]);
    return 0;
  } else if (cmd == "check" && p.size() == 1) {
    if (!sample::ReadFileBytes(p[0], in)) return Fail("cannot read", p[0]);
    const auto size = static_cast<std::uint32_t>(in.size());
    // The verdict is only in the printed line; the status is 0 for infected and clean files alike.
    std::printf("infected=%d viral=%d\n", IsInfectedImage(in, size) ? 1 : 0, IsViralImage(in, size) ? 1 : 0);
    return 0;
  } else if (cmd == "repair" && p.size() == 2) {
    if (!sample::ReadFileBytes(p[0], in)) return Fail("cannot read", p[0]);
    std::uint32_t cut = 0;
    // The repair works on the buffer in memory and reports through cut the length to keep. A
    // refusal returns before the write below, so no output file appears.
    if (!RepairInfectedImage(in, &cut)) return Fail("repair refused", p[0]);
    in.resize(cut);
    out = std::move(in);
  } else {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // Reached only by infect, unrepairable and repair, whose branches require two paths, so p[1]
  // exists.
  if (!sample::WriteFileBytes(p[1], out)) return Fail("cannot write", p[1]);
  return 0;
}
