#include "doc-parse/zip_directory.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "doc-parse/testing/zip_writer.hpp"

namespace tavrel::doc_parse {
namespace {

using testing::ZipEntryOptions;
using testing::ZipMethod;
using testing::ZipWriter;
using Bytes = std::vector<std::uint8_t>;

TEST(ReadPlainDirectory, GivesTheEntriesAndWhereTheirDataLies) {
  const std::string text = "stored text, found in place";
  const Bytes archive = ZipWriter()
                            .add("word/document.xml", "<w:document/>")
                            .add("media/", "")
                            .add("a.txt", text, ZipMethod::Stored)
                            .finish();
  auto entries = read_plain_directory(archive);
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ((*entries)[0].name, "word/document.xml");
  EXPECT_TRUE((*entries)[0].deflated);
  EXPECT_EQ((*entries)[0].size, 13u);
  EXPECT_EQ((*entries)[1].name, "media/");
  const DirectoryEntry& stored = (*entries)[2];
  EXPECT_FALSE(stored.deflated);
  EXPECT_EQ(stored.size, text.size());
  EXPECT_EQ(stored.compressed_size, text.size());
  EXPECT_EQ(stored.crc, testing::crc32_of(std::span(
                            reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
  ASSERT_LE(stored.data_offset + stored.size, archive.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(archive.data()) + stored.data_offset,
                        stored.size),
            text);
  // No entries at all is ordinary too.
  auto empty = read_plain_directory(ZipWriter().finish());
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

// Whatever is not plainly ordinary is left to libzip.
TEST(ReadPlainDirectory, DeclinesAnythingOutOfTheOrdinary) {
  const auto one = [](ZipMethod method, ZipEntryOptions options, std::string_view name = "x.xml",
                      std::string_view text = "some text") {
    return ZipWriter().add("first", "f").add(name, text, method, options).finish();
  };
  const Bytes good = one(ZipMethod::Deflate, {});
  ASSERT_TRUE(read_plain_directory(good).has_value());
  struct Case {
    const char* what;
    Bytes bytes;
  };
  std::vector<Case> cases = {
      {"empty input", {}},
      {"encrypted", one(ZipMethod::Stored, {.encrypted = true})},
      {"another method", one(ZipMethod::Stored, {.method_code = 6})},
      {"damaged local header", one(ZipMethod::Deflate, {.bad_local_header = true})},
      {"stored sizes differ", one(ZipMethod::Stored, {.declared_size = 50})},
      {"a name outside ASCII", one(ZipMethod::Deflate, {}, "caf\xC3\xA9.xml")},
      {"an end record inside the data",
       one(ZipMethod::Stored, {}, "x.xml", std::string_view("PK\x05\x06 then more", 15))},
      {"cut short", ZipWriter().add("a", "abc").finish({.truncate_to = 40})},
  };
  {
    Bytes b = good;
    b.push_back(0);
    cases.push_back({"a byte after the end record", b});
  }
  {
    Bytes b = good;
    b[b.size() - 2] = 5;  // a comment length with no comment
    cases.push_back({"a comment that is not there", b});
  }
  {
    Bytes b = good;
    b[b.size() - 22 + 10] = 3;  // three entries in all, two on this disk
    cases.push_back({"entry counts that differ", b});
  }
  for (const Case& c : cases) {
    EXPECT_FALSE(read_plain_directory(c.bytes).has_value()) << c.what;
  }
}

}  // namespace
}  // namespace tavrel::doc_parse
