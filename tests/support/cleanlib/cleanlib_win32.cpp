// A clean library with one export and a table that gives it some size.
namespace {
constexpr unsigned kTableSize = 20 * 1024;
struct Table {
  unsigned values[kTableSize];
  constexpr Table() : values() {
    for (unsigned i = 0; i < kTableSize; ++i) values[i] = i ^ (i << 13);
  }
};
constexpr Table kTable;
char g_szAnswer[64];
}  // namespace

extern "C" __declspec(dllexport) const char* CleanLibGreeting() {
  unsigned sum = 0;
  for (unsigned v : kTable.values) sum += v;
  const char prefix[] = "greeting from the clean library ";
  unsigned n = 0;
  for (; prefix[n] != '\0'; ++n) g_szAnswer[n] = prefix[n];
  for (int shift = 28; shift >= 0; shift -= 4) g_szAnswer[n++] = "0123456789abcdef"[(sum >> shift) & 15];
  g_szAnswer[n] = '\0';
  return g_szAnswer;
}
