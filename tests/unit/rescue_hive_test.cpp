#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "rescue/Hive.h"

namespace {

// A small SYSTEM hive made cell by cell: the base block, one bin, the keys on the way to the
// computer name.
class HiveBuilder {
 public:
  HiveBuilder() : m_data(4096 + 32, 0) {
    m_data[0] = 'r', m_data[1] = 'e', m_data[2] = 'g', m_data[3] = 'f';
    m_data[4096] = 'h', m_data[4097] = 'b', m_data[4098] = 'i', m_data[4099] = 'n';
  }

  // Adds a cell holding BYTES; returns its offset.
  std::uint32_t Cell(const std::vector<std::uint8_t>& bytes) {
    const std::uint32_t offset = static_cast<std::uint32_t>(m_data.size() - 4096);
    std::size_t size = (bytes.size() + 4 + 7) & ~std::size_t{7};
    Put32(static_cast<std::uint32_t>(-static_cast<std::int32_t>(size)));
    m_data.insert(m_data.end(), bytes.begin(), bytes.end());
    m_data.resize(4096 + offset + size, 0);
    return offset;
  }

  // A key named NAME with SUBKEYS (an lf list) and VALUES (offsets of vk cells).
  std::uint32_t Key(const std::string& name, const std::vector<std::uint32_t>& subkeys,
                    const std::vector<std::uint32_t>& values, const char* list = "lf") {
    std::uint32_t listOffset = 0xFFFFFFFF, valuesOffset = 0xFFFFFFFF;
    if (!subkeys.empty()) {
      const std::size_t stride = list[1] == 'i' ? 4 : 8;
      std::vector<std::uint8_t> l(4 + subkeys.size() * stride, 0);
      l[0] = static_cast<std::uint8_t>(list[0]), l[1] = static_cast<std::uint8_t>(list[1]);
      Set16(l, 2, static_cast<std::uint16_t>(subkeys.size()));
      for (std::size_t i = 0; i < subkeys.size(); ++i) Set32(l, 4 + i * stride, subkeys[i]);
      listOffset = Cell(l);
    }
    if (!values.empty()) {
      std::vector<std::uint8_t> v(values.size() * 4);
      for (std::size_t i = 0; i < values.size(); ++i) Set32(v, i * 4, values[i]);
      valuesOffset = Cell(v);
    }
    std::vector<std::uint8_t> nk(0x4C + name.size(), 0);
    nk[0] = 'n', nk[1] = 'k';
    Set16(nk, 2, 0x20);
    Set32(nk, 0x14, static_cast<std::uint32_t>(subkeys.size()));
    Set32(nk, 0x1C, listOffset);
    Set32(nk, 0x24, static_cast<std::uint32_t>(values.size()));
    Set32(nk, 0x28, valuesOffset);
    Set16(nk, 0x48, static_cast<std::uint16_t>(name.size()));
    std::copy(name.begin(), name.end(), nk.begin() + 0x4C);
    return Cell(nk);
  }

  std::uint32_t Value(const std::string& name, std::uint32_t type, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> vk(0x14 + name.size(), 0);
    vk[0] = 'v', vk[1] = 'k';
    Set16(vk, 2, static_cast<std::uint16_t>(name.size()));
    if (data.size() <= 4) {
      Set32(vk, 4, 0x80000000u | static_cast<std::uint32_t>(data.size()));
      std::copy(data.begin(), data.end(), vk.begin() + 8);
    } else {
      Set32(vk, 4, static_cast<std::uint32_t>(data.size()));
      Set32(vk, 8, Cell(data));
    }
    Set32(vk, 0x0C, type);
    Set16(vk, 0x10, 1);
    std::copy(name.begin(), name.end(), vk.begin() + 0x14);
    return Cell(vk);
  }

  static std::vector<std::uint8_t> Utf16(const std::u16string& text) {
    std::vector<std::uint8_t> out;
    for (char16_t c : text) out.push_back(static_cast<std::uint8_t>(c)), out.push_back(static_cast<std::uint8_t>(c >> 8));
    out.push_back(0), out.push_back(0);
    return out;
  }

  // The path to the name under control set SET, with the key Select naming CURRENT (0: none).
  std::vector<std::uint8_t> System(const std::u16string& computer, int set, int current, const char* list = "lf") {
    const std::uint32_t nameKey = Key("ComputerName", {}, {Value("ComputerName", 1, Utf16(computer))});
    const std::uint32_t outer = Key("ComputerName", {nameKey}, {}, list);
    const std::uint32_t control = Key("Control", {outer}, {});
    char setName[16];
    std::snprintf(setName, sizeof setName, "ControlSet%03d", set);
    std::vector<std::uint32_t> top = {Key("ControlSet009", {}, {}), Key(setName, {control}, {})};
    if (current) top.push_back(Key("Select", {}, {Value("Current", 4, {static_cast<std::uint8_t>(current), 0, 0, 0})}));
    const std::uint32_t root = Key("ROOT", top, {}, list);
    std::vector<std::uint8_t> out = m_data;
    Set32(out, 0x24, root);
    return out;
  }

 private:
  void Put32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) m_data.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  static void Set16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v), b[at + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  static void Set32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }

  std::vector<std::uint8_t> m_data;
};

std::string NameOf(const std::vector<std::uint8_t>& hive) {
  std::string name;
  return ReadComputerName(hive, name) ? name : std::string("<none>");
}

TEST(RescueHive, ReadsTheComputerNameOfTheCurrentControlSet) {
  struct Case {
    std::u16string computer;
    int set, current;
    const char* list;
    const char* want;
  } cases[] = {
      {u"OFFICE-PC7", 1, 1, "lf", "OFFICE-PC7"},
      {u"OFFICE-PC7", 2, 2, "lh", "OFFICE-PC7"},
      {u"OFFICE-PC7", 1, 0, "li", "OFFICE-PC7"},   // no Select: ControlSet001
      {u"OFFICE-PC7", 2, 1, "lf", "<none>"},       // Select names a set the hive lacks
      {u"Bür o/../x", 1, 1, "lf", "B_r_o____x"},   // made safe for a file name
      {u"", 1, 1, "lf", "<none>"},
      {std::u16string(200, u'A'), 1, 1, "lf", nullptr},
  };
  for (const Case& c : cases) {
    HiveBuilder b;
    const std::string got = NameOf(b.System(c.computer, c.set, c.current, c.list));
    if (c.want)
      EXPECT_EQ(got, c.want);
    else
      EXPECT_EQ(got, std::string(kMaxComputerName, 'A'));
  }
}

TEST(RescueHive, RefusesBrokenHivesWithoutReadingOutside) {
  HiveBuilder b;
  const std::vector<std::uint8_t> good = b.System(u"OFFICE-PC7", 1, 1);
  ASSERT_EQ(NameOf(good), "OFFICE-PC7");
  // Every cut of the hive, and every byte of it turned to 0xFF in turn: no name or the same one
  // (AddressSanitizer sees any read outside).
  for (std::size_t n = 0; n < good.size(); n += 7)
    EXPECT_EQ(NameOf(std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n))),
              "<none>");
  for (std::size_t at = 0; at < good.size(); ++at) {
    std::vector<std::uint8_t> bad = good;
    bad[at] = 0xFF;
    const std::string got = NameOf(bad);
    EXPECT_TRUE(got == "<none>" || got.size() <= kMaxComputerName) << at;
  }
  std::vector<std::uint8_t> notHive = good;
  notHive[0] = 'x';
  EXPECT_EQ(NameOf(notHive), "<none>");
}

}  // namespace
