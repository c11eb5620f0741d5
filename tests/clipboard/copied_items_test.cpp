/*
 * Pins how clipboard files and images become Content items: the name is reduced to one harmless
 * element, the media type is taken from the caller or looked up by extension, and the data are
 * held to a limit of 10,000,000 bytes. Most tests are tables of input and exact expected output,
 * so error wording is part of what they fix. The file tests create real files, links and pipes in
 * a temporary directory of their own and read them through FileContent or ReadRegularFile. The
 * last tests check that an unknown kind is quoted in an error without raw control characters.
 */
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

// Binary mode and the explicit length store the data as given, with no newline translation and no
// stop at a zero byte.
void WriteBytes(const std::string& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  // ASSERT_TRUE needs a function returning void and leaves only this helper: after a failed write
  // the calling test goes on, already marked as failed.
  ASSERT_TRUE(out.good()) << path;
}

TEST(SafeNameTest, KeepsOneHarmlessElement) {
  struct Case {
    std::string in;
    std::string want;
  };
  // U+0085 is trimmed as white space at the end of a name but kept in the middle, while tab,
  // newline and 0x7f are dropped wherever they stand. Bytes that are not valid UTF-8 become
  // U+FFFD. The literal "a\tb\x01" is split from "c" because a hex escape would otherwise swallow
  // the c as another digit.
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
      // Bidirectional formatting characters could make a name show another extension.
      {"invoice\u202Efdp.exe", "invoicefdp.exe"},
      {"\u202Aa\u202Bb\u202Cc\u202Dd\u202Ee.txt", "abcde.txt"},
      {"\u2066x\u2067y\u2068z\u2069.txt", "xyz.txt"},
      {"\u200Eleft\u200Fright\u061C.txt", "leftright.txt"},
      {"\u202E", "quorel-file"},
      {"\u202E..\u202C", "quorel-file"},
      {"\u202E \u2069", "quorel-file"},
      {"\u05e9\u05dc\u05d5\u05dd.txt", "\u05e9\u05dc\u05d5\u05dd.txt"},
      {"zero\u200Bwidth\u200Djoiner", "zero\u200Bwidth\u200Djoiner"},
      {"a\u2065b\u206Ac\u202Fd\u061B\u061D", "a\u2065b\u206Ac\u202Fd\u061B\u061D"},
  };
  for (const Case& c : cases) {
    // PrintToString escapes the input, which may hold control bytes that would garble the failure
    // report.
    SCOPED_TRACE(::testing::PrintToString(c.in));
    EXPECT_EQ(SafeName(c.in), c.want);
  }
}

// Repeats a whole piece, so it also works for multi-byte characters, which the fill constructor of
// std::string cannot repeat. Zero times gives an empty string.
std::string Repeat(std::string_view piece, std::size_t times) {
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
  // The stem gives way so that the extension fits. With ".txt" 251 bytes remain: 83 three-byte
  // characters take 249, and an 84th would make 252 and split the limit. Invalid bytes are counted
  // after repair, so 200 of them become 600 bytes and are cut to 85 characters, exactly 255 bytes.
  // An extension of 32 bytes with its dot survives whole and leaves 223 for the stem.
  const Case cases[] = {
      {"fits exactly", Repeat("a", 251) + ".txt", Repeat("a", 251) + ".txt"},
      {"one byte over", Repeat("a", 252) + ".txt", Repeat("a", 251) + ".txt"},
      {"no extension", Repeat("x", 300), Repeat("x", 255)},
      {"three-byte characters", Repeat("\u65e5", 100) + ".txt", Repeat("\u65e5", 83) + ".txt"},
      {"two-byte characters", Repeat("\u00e9", 150) + ".png", Repeat("\u00e9", 125) + ".png"},
      {"repaired bytes count as written", Repeat("\xff", 200), Repeat("\uFFFD", 85)},
      {"last element only", "dir/" + Repeat("d", 300) + ".pdf", Repeat("d", 251) + ".pdf"},
      {"longest kept extension", Repeat("s", 300) + "." + Repeat("e", 31),
       Repeat("s", 223) + "." + Repeat("e", 31)},
      {"longer extension is cut with the name", "a." + Repeat("b", 300), "a." + Repeat("b", 253)},
      {"leading dot is no extension", "." + Repeat("z", 300), "." + Repeat("z", 254)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string got = SafeName(c.in);
    // Checked apart from the exact value, so that a wrong expectation in the table cannot hide a
    // name over the limit.
    EXPECT_LE(got.size(), 255u);
    EXPECT_EQ(got, c.want);
  }
}

TEST(BinaryTest, BuildsItemWithSafeNameAndMediaType) {
  struct Case {
    std::string name;
    std::string mime;
    std::string want_name;
    std::string want_mime;
  };
  // An empty media type is looked up from the extension, with letter case ignored, and falls back
  // to application/octet-stream. A type given by the caller wins even where the extension says
  // otherwise, as for "given.png".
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
    auto content = Binary(ContentKind::kFile, c.name, c.mime, base::Bytes("xyz"));
    ASSERT_TRUE(content) << content.error().Message();
    // Comparing the whole struct also pins that the text stays empty and that the data pass
    // through unchanged.
    EXPECT_EQ(*content, (Content{.kind = "file",
                                 .text = "",
                                 .data = base::Bytes("xyz"),
                                 .mime = c.want_mime,
                                 .name = c.want_name}));
  }
}

// The limit is inclusive: 10,000,000 bytes pass and one more fails. The literal numbers here make
// a changed constant show up as a failure.
TEST(BinaryTest, LimitIsTenMillionBytes) {
  auto at_limit =
      Binary(ContentKind::kImage, "a.png", "", base::Bytes(std::string(protocol::kMaxBinaryBytes, 'x')));
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(at_limit->data.size(), 10'000'000u);

  const std::pair<ContentKind, std::string_view> kinds[] = {{ContentKind::kImage, "clipboard image"},
                                                            {ContentKind::kFile, "clipboard file"}};
  // The kind decides only the words at the start of the message.
  for (const auto& [kind, words] : kinds) {
    auto above = Binary(kind, "a.png", "", base::Bytes(std::string(protocol::kMaxBinaryBytes + 1, 'x')));
    ASSERT_FALSE(above);
    EXPECT_EQ(above.error().Message(), std::string(words) + " exceeds 10000000 bytes");
  }
}

TEST(MimeTypesTest, KnowsCommonExtensions) {
  // The extension is passed with its dot. An unknown one, a lone dot and an empty string all give
  // an empty type, not an error.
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
    EXPECT_EQ(MimeTypeByExtension(extension), type);
  }
}

TEST(MimeTypesTest, ReadsMimeTypesText) {
  // One line per rule of the format: text after # is ignored, a line may end in CRLF, and several
  // extensions may follow one type. Built-in types win, so .png stays image/png. The first of two
  // lines naming the same extension wins, so .dup gives application/first. A text type without a
  // charset gains utf-8, and a line whose first word is no media type adds nothing.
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
    EXPECT_EQ(table.Lookup(extension), type);
  }
}

TEST(MimeTypesTest, ConsultsSystemList) {
  auto system = base::ReadFile(std::string(kSystemMimeTypesPath));
  // Parsing the same list first shows whether this machine can answer at all; without an .odt
  // entry the expectations below have no basis, and the skip ends the test.
  if (!system || MimeTypes(*system).Lookup(".odt").empty()) GTEST_SKIP() << "no system list naming .odt";
  EXPECT_EQ(MimeTypeByExtension(".odt"), "application/vnd.oasis.opendocument.text");
  EXPECT_EQ(MimeTypeByExtension(".ODT"), "application/vnd.oasis.opendocument.text");
}

TEST(FileContentTest, ReadsRegularFileUnderItsOwnName) {
  TempDir dir;
  WriteBytes(dir.File("notes.txt"), "hello\n");
  WriteBytes(dir.File("empty.json"), "");
  WriteBytes(dir.File("target.bin"), "linked bytes");
  // The data come from the link's target, but name and media type come from the link itself:
  // target.bin read through link.png is an image/png called link.png.
  std::filesystem::create_symlink(dir.File("target.bin"), dir.File("link.png"));

  struct Case {
    std::string file;
    Content want;
  };
  const Case cases[] = {
      {"notes.txt",
       {.kind = "file",
        .data = base::Bytes("hello\n"),
        .mime = "text/plain; charset=utf-8",
        .name = "notes.txt"}},
      {"empty.json", {.kind = "file", .mime = "application/json", .name = "empty.json"}},
      {"link.png",
       {.kind = "file", .data = base::Bytes("linked bytes"), .mime = "image/png", .name = "link.png"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto content = FileContent(dir.File(c.file));
    ASSERT_TRUE(content) << content.error().Message();
    EXPECT_EQ(*content, c.want);
  }
}

// One file sits on the limit and the other one byte above it, which tells an inclusive comparison
// from an exclusive one.
TEST(FileContentTest, SizeLimitIsExact) {
  TempDir dir;
  WriteBytes(dir.File("exact.bin"), std::string(10'000'000, 'e'));
  WriteBytes(dir.File("over.bin"), std::string(10'000'001, 'o'));

  auto exact = FileContent(dir.File("exact.bin"));
  ASSERT_TRUE(exact) << exact.error().Message();
  EXPECT_EQ(exact->data.size(), 10'000'000u);
  EXPECT_EQ(exact->name, "exact.bin");

  auto over = FileContent(dir.File("over.bin"));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().Message(), "clipboard file exceeds 10000000 bytes");
}

TEST(FileContentTest, RefusesWhatIsNotARegularFile) {
  TempDir dir;
  // Nothing ever writes to this pipe, so code that opened it and waited for a writer would hang
  // the test.
  ASSERT_EQ(::mkfifo(dir.File("pipe").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir.File("nowhere"), dir.File("dangling"));
  // The zero byte is added as a string of length one, since a C string literal would end there.
  // The path must be refused whole, not cut to "a" and looked up under that name.
  const std::string nul_path = dir.File("a") + std::string(1, '\0') + "b";

  // A path that exists but is a directory, pipe or device gets the "not a regular file" message.
  // Where stat itself fails the system's reason is reported; a dangling link counts as missing
  // because stat follows it.
  const std::pair<std::string, std::string> cases[] = {
      {dir.Path(), "clipboard path is not a regular file: " + dir.Path()},
      {dir.File("pipe"), "clipboard path is not a regular file: " + dir.File("pipe")},
      {"/dev/null", "clipboard path is not a regular file: /dev/null"},
      {dir.File("missing"), "stat " + dir.File("missing") + ": no such file or directory"},
      {dir.File("dangling"), "stat " + dir.File("dangling") + ": no such file or directory"},
      {nul_path, "stat " + nul_path + ": invalid argument"},
  };
  for (const auto& [path, message] : cases) {
    SCOPED_TRACE(path);
    auto content = FileContent(path);
    ASSERT_FALSE(content);
    EXPECT_EQ(content.error().Message(), message);
  }
}

TEST(ReadRegularFileTest, ReadsAtMostTheLimit) {
  TempDir dir;
  const std::string data(200'000, 'd');
  WriteBytes(dir.File("data"), data);
  // The limit cuts the result instead of failing: 10 of 200,000 bytes come back here. A limit of
  // zero succeeds with an empty string, and one above the file size returns the whole file.
  EXPECT_EQ(ReadRegularFile(dir.File("data"), 10).value(), "dddddddddd");
  EXPECT_EQ(ReadRegularFile(dir.File("data"), 200'000).value(), data);
  EXPECT_EQ(ReadRegularFile(dir.File("data"), 1'000'000).value(), data);
  EXPECT_EQ(ReadRegularFile(dir.File("data"), 0).value(), "");
}

TEST(ReadRegularFileTest, NeverWaitsOnAPipe) {
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.File("pipe").c_str(), 0600), 0);
  // Opening a pipe for reading normally blocks until a writer appears, and there is none here, so
  // this call must return by itself with an error.
  auto read = ReadRegularFile(dir.File("pipe"), 100);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().Message(), "clipboard path is not a regular file: " + dir.File("pipe"));

  auto missing = ReadRegularFile(dir.File("missing"), 100);
  ASSERT_FALSE(missing);
  // This function reports a missing file as a failed "open", where FileContent reports a failed
  // "stat".
  EXPECT_EQ(missing.error().Message(), "open " + dir.File("missing") + ": no such file or directory");
}

TEST(UnsupportedKindTest, NamesTheKind) {
  EXPECT_EQ(UnsupportedKind("Text").Message(), "unsupported clipboard kind: Text");
  EXPECT_EQ(UnsupportedKind("").Message(), "unsupported clipboard kind: ");
}

// The kind comes from the server and the error ends up in a log line.
TEST(UnsupportedKindTest, EscapesAndCutsTheKind) {
  // The newline and the escape character must come out as visible backslash sequences, so that one
  // error stays one log line. The expected value is a raw string, in which those backslashes are
  // literal.
  EXPECT_EQ(UnsupportedKind("x\n2026/01/01 00:00:00 forged\x1b[2J").Message(),
            R"(unsupported clipboard kind: x\n2026/01/01 00:00:00 forged\x1b[2J)");
  // Only the first 200 of the 100,000 characters are kept, followed by a marker that tells the
  // reader of the cut.
  EXPECT_EQ(UnsupportedKind(std::string(100'000, 'k')).Message(),
            "unsupported clipboard kind: " + std::string(200, 'k') + "... (cut)");
}

}  // namespace
}  // namespace quorel::clipboard
