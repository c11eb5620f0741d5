#include "clipboard/copied_items.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/core/fs.h"
#include "clipboard/mime_types.h"
#include "support/test_support.h"

namespace quorel::clipboard {
namespace {

using quorel::testing::TempDir;

void writeBytes(const std::string& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  ASSERT_TRUE(out.good()) << path;
}

TEST(SafeNameTest, KeepsOneHarmlessElement) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"report.pdf", "report.pdf"},
      {"C:\\Users\\me\\report.pdf", "report.pdf"},
      {"dir/sub/file.txt", "file.txt"},
      {"dir/sub/", "sub"},
      {"../../etc/passwd", "passwd"},
      {"..\\..\\secret", "secret"},
      {"", "quorel-file"},
      {".", "quorel-file"},
      {"..", "quorel-file"},
      {"///", "quorel-file"},
      {"\\\\", "quorel-file"},
      {"/etc/.", "quorel-file"},
      {" .. ", "quorel-file"},
      {"\t", "quorel-file"},
      {"...", "..."},
      {"a\tb\x01"
       "c\x7f.txt",
       "abc.txt"},
      {"line\nbreak", "linebreak"},
      {"  spaced name.txt  ", "spaced name.txt"},
      {"\u3000wide\u00a0", "wide"},
      {"a\u0085b", "a\u0085b"},
      {"tail\u0085", "tail"},
      {"bad\xff.txt", "bad\uFFFD.txt"},
      {"\xc3", "\uFFFD"},
      {"\u65e5\u672c.png", "\u65e5\u672c.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    EXPECT_EQ(safeName(c.in), c.want);
  }
}

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// File systems take at most 255 bytes per name element.
TEST(SafeNameTest, ShortensLongNamesOnACharacterBoundaryKeepingTheExtension) {
  struct Case {
    std::string label;
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"fits exactly", repeat("a", 251) + ".txt", repeat("a", 251) + ".txt"},
      {"one byte over", repeat("a", 252) + ".txt", repeat("a", 251) + ".txt"},
      {"no extension", repeat("x", 300), repeat("x", 255)},
      {"three-byte characters", repeat("\u65e5", 100) + ".txt", repeat("\u65e5", 83) + ".txt"},
      {"two-byte characters", repeat("\u00e9", 150) + ".png", repeat("\u00e9", 125) + ".png"},
      {"repaired bytes count as written", repeat("\xff", 200), repeat("\uFFFD", 85)},
      {"last element only", "dir/" + repeat("d", 300) + ".pdf", repeat("d", 251) + ".pdf"},
      {"longest kept extension", repeat("s", 300) + "." + repeat("e", 31),
       repeat("s", 223) + "." + repeat("e", 31)},
      {"longer extension is cut with the name", "a." + repeat("b", 300), "a." + repeat("b", 253)},
      {"leading dot is no extension", "." + repeat("z", 300), "." + repeat("z", 254)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string got = safeName(c.in);
    EXPECT_LE(got.size(), 255u);
    EXPECT_EQ(got, c.want);
  }
}

TEST(BinaryTest, BuildsItemWithSafeNameAndMediaType) {
  struct Case {
    std::string name;
    std::string mime;
    std::string wantName;
    std::string wantMime;
  };
  const Case cases[] = {
      {"photo.JPG", "", "photo.JPG", "image/jpeg"},
      {"dir/b.png", "", "b.png", "image/png"},
      {"noext", "", "noext", "application/octet-stream"},
      {"trailing.", "", "trailing.", "application/octet-stream"},
      {"mystery.qzxw", "", "mystery.qzxw", "application/octet-stream"},
      {"notes.txt", "", "notes.txt", "text/plain; charset=utf-8"},
      {"given.png", "application/x-given", "given.png", "application/x-given"},
      {"", "", "quorel-file", "application/octet-stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto content = binary(ContentKind::file, c.name, c.mime, base::Bytes("xyz"));
    ASSERT_TRUE(content) << content.error().message();
    EXPECT_EQ(
        *content,
        (Content{
            .Kind = "file", .Text = "", .Data = base::Bytes("xyz"), .MIME = c.wantMime, .Name = c.wantName}));
  }
}

TEST(BinaryTest, LimitIsTenMillionBytes) {
  auto at_limit =
      binary(ContentKind::image, "a.png", "", base::Bytes(std::string(protocol::MaxBinaryBytes, 'x')));
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(at_limit->Data.size(), 10'000'000u);

  const std::pair<ContentKind, std::string_view> kinds[] = {{ContentKind::image, "clipboard image"},
                                                            {ContentKind::file, "clipboard file"}};
  for (const auto& [kind, words] : kinds) {
    auto above = binary(kind, "a.png", "", base::Bytes(std::string(protocol::MaxBinaryBytes + 1, 'x')));
    ASSERT_FALSE(above);
    EXPECT_EQ(above.error().message(), std::string(words) + " exceeds 10000000 bytes");
  }
}

TEST(MimeTypesTest, KnowsCommonExtensions) {
  const std::pair<std::string, std::string> cases[] = {
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".tif", "image/tiff"},
      {".tiff", "image/tiff"},
      {".pdf", "application/pdf"},
      {".json", "application/json"},
      {".zip", "application/zip"},
      {".txt", "text/plain; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".PNG", "image/png"},
      {".Json", "application/json"},
      {".qzxw", ""},
      {".", ""},
      {"", ""},
  };
  for (const auto& [extension, type] : cases) {
    SCOPED_TRACE(extension);
    EXPECT_EQ(mimeTypeByExtension(extension), type);
  }
}

TEST(MimeTypesTest, ReadsMimeTypesText) {
  const MimeTypes table(
      "# comment line\n"
      "application/x-demo\tdemo dm  # trailing comment\n"
      "text/x-note note\r\n"
      "image/x-other png\n"
      "application/first dup\n"
      "application/second dup\n"
      "application/x-case Mixed\n"
      "application/x-lonely\n"
      "garbage words\n");
  const std::pair<std::string, std::string> cases[] = {
      {".demo", "application/x-demo"},
      {".dm", "application/x-demo"},
      {".DM", "application/x-demo"},
      {".note", "text/x-note; charset=utf-8"},
      {".png", "image/png"},
      {".dup", "application/first"},
      {".Mixed", "application/x-case"},
      {".MIXED", "application/x-case"},
      {".words", ""},
      {".comment", ""},
      {".json", "application/json"},
  };
  for (const auto& [extension, type] : cases) {
    SCOPED_TRACE(extension);
    EXPECT_EQ(table.lookup(extension), type);
  }
}

TEST(MimeTypesTest, ConsultsSystemList) {
  auto system = base::read_file(std::string(systemMimeTypesPath));
  if (!system || MimeTypes(*system).lookup(".odt").empty()) GTEST_SKIP() << "no system list naming .odt";
  EXPECT_EQ(mimeTypeByExtension(".odt"), "application/vnd.oasis.opendocument.text");
  EXPECT_EQ(mimeTypeByExtension(".ODT"), "application/vnd.oasis.opendocument.text");
}

TEST(FileContentTest, ReadsRegularFileUnderItsOwnName) {
  TempDir dir;
  writeBytes(dir.file("notes.txt"), "hello\n");
  writeBytes(dir.file("empty.json"), "");
  writeBytes(dir.file("target.bin"), "linked bytes");
  std::filesystem::create_symlink(dir.file("target.bin"), dir.file("link.png"));

  struct Case {
    std::string file;
    Content want;
  };
  const Case cases[] = {
      {"notes.txt",
       {.Kind = "file",
        .Data = base::Bytes("hello\n"),
        .MIME = "text/plain; charset=utf-8",
        .Name = "notes.txt"}},
      {"empty.json", {.Kind = "file", .MIME = "application/json", .Name = "empty.json"}},
      {"link.png",
       {.Kind = "file", .Data = base::Bytes("linked bytes"), .MIME = "image/png", .Name = "link.png"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto content = fileContent(dir.file(c.file));
    ASSERT_TRUE(content) << content.error().message();
    EXPECT_EQ(*content, c.want);
  }
}

TEST(FileContentTest, SizeLimitIsExact) {
  TempDir dir;
  writeBytes(dir.file("exact.bin"), std::string(10'000'000, 'e'));
  writeBytes(dir.file("over.bin"), std::string(10'000'001, 'o'));

  auto exact = fileContent(dir.file("exact.bin"));
  ASSERT_TRUE(exact) << exact.error().message();
  EXPECT_EQ(exact->Data.size(), 10'000'000u);
  EXPECT_EQ(exact->Name, "exact.bin");

  auto over = fileContent(dir.file("over.bin"));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "clipboard file exceeds 10000000 bytes");
}

TEST(FileContentTest, RefusesWhatIsNotARegularFile) {
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir.file("nowhere"), dir.file("dangling"));
  const std::string nul_path = dir.file("a") + std::string(1, '\0') + "b";

  const std::pair<std::string, std::string> cases[] = {
      {dir.path(), "clipboard path is not a regular file: " + dir.path()},
      {dir.file("pipe"), "clipboard path is not a regular file: " + dir.file("pipe")},
      {"/dev/null", "clipboard path is not a regular file: /dev/null"},
      {dir.file("missing"), "stat " + dir.file("missing") + ": no such file or directory"},
      {dir.file("dangling"), "stat " + dir.file("dangling") + ": no such file or directory"},
      {nul_path, "stat " + nul_path + ": invalid argument"},
  };
  for (const auto& [path, message] : cases) {
    SCOPED_TRACE(path);
    auto content = fileContent(path);
    ASSERT_FALSE(content);
    EXPECT_EQ(content.error().message(), message);
  }
}

TEST(ReadRegularFileTest, ReadsAtMostTheLimit) {
  TempDir dir;
  const std::string data(200'000, 'd');
  writeBytes(dir.file("data"), data);
  EXPECT_EQ(readRegularFile(dir.file("data"), 10).value(), "dddddddddd");
  EXPECT_EQ(readRegularFile(dir.file("data"), 200'000).value(), data);
  EXPECT_EQ(readRegularFile(dir.file("data"), 1'000'000).value(), data);
  EXPECT_EQ(readRegularFile(dir.file("data"), 0).value(), "");
}

TEST(ReadRegularFileTest, NeverWaitsOnAPipe) {
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
  auto read = readRegularFile(dir.file("pipe"), 100);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "clipboard path is not a regular file: " + dir.file("pipe"));

  auto missing = readRegularFile(dir.file("missing"), 100);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open " + dir.file("missing") + ": no such file or directory");
}

TEST(UnsupportedKindTest, NamesTheKind) {
  EXPECT_EQ(unsupportedKind("Text").message(), "unsupported clipboard kind: Text");
  EXPECT_EQ(unsupportedKind("").message(), "unsupported clipboard kind: ");
}

// The kind comes from the server and the error ends up in a log line.
TEST(UnsupportedKindTest, EscapesAndCutsTheKind) {
  EXPECT_EQ(unsupportedKind("x\n2026/01/01 00:00:00 forged\x1b[2J").message(),
            R"(unsupported clipboard kind: x\n2026/01/01 00:00:00 forged\x1b[2J)");
  EXPECT_EQ(unsupportedKind(std::string(100'000, 'k')).message(),
            "unsupported clipboard kind: " + std::string(200, 'k') + "... (cut)");
}

}  // namespace
}  // namespace quorel::clipboard
