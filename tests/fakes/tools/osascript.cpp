// Shim of osascript over the file-backed clipboard of shim_clipboard.h. It understands exactly
// the AppleScript texts the clipboard layer sends, given as "-e SCRIPT [PATH]", and refuses any
// other invocation with exit status 2:
//   the file-reference probe          prints the furl form as a POSIX path ("POSIX path of") or
//                                     in HFS form ("as text"), "" when absent, and a line feed
//   the image probe for class C       writes form C over PATH; fails when the clipboard lacks it
//   the file placement                makes PATH the furl form
//   the image placement for class C   makes the bytes of PATH the clipboard's form C
// Outside a UTF-8 locale a script holding non-ASCII characters (the « » around class names)
// fails to compile, and PATH and the printed answer lose their non-ASCII bytes.
#include <optional>
#include <string>
#include <string_view>

#include "shim_clipboard.h"

namespace {

using namespace quorel::shim;

constexpr std::string_view kPosixFileProbe =
    "try\nset fileURL to the clipboard as \u00abclass furl\u00bb\nreturn POSIX path of fileURL\non "
    "error\nreturn \"\"\nend try";
constexpr std::string_view kTextFileProbe =
    "try\nset fileURL to the clipboard as \u00abclass furl\u00bb\nreturn fileURL as text\non error\nreturn "
    "\"\"\nend try";
constexpr std::string_view kImageProbeHead = "on run argv\nset imageData to the clipboard as \u00abclass ";
constexpr std::string_view kImageProbeTail =
    "\u00bb\nset targetFile to open for access POSIX file (item 1 of argv) with write permission\nset eof "
    "targetFile to 0\nwrite imageData to targetFile\nclose access targetFile\nend run";
constexpr std::string_view kFilePlacement =
    "on run argv\nset the clipboard to {POSIX file (item 1 of argv)}\nend run";
constexpr std::string_view kTextPlacement =
    "on run argv\nset the clipboard to (read POSIX file (item 1 of argv) as \u00abclass utf8\u00bb)\nend run";
constexpr std::string_view kImagePlacementHead =
    "on run argv\nset imageData to read POSIX file (item 1 of argv) as \u00abclass ";
constexpr std::string_view kImagePlacementTail = "\u00bb\nset the clipboard to imageData\nend run";

// The image class between `head` and `tail`, or nullopt when the script is not of that shape.
// Only the classes the shim clipboard keeps are known.
std::optional<std::string> ClassIn(std::string_view script, std::string_view head, std::string_view tail) {
  if (script.size() != head.size() + 4 + tail.size()) return std::nullopt;
  if (!script.starts_with(head) || !script.ends_with(tail)) return std::nullopt;
  const std::string_view image_class = script.substr(head.size(), 4);
  if (image_class != "PNGf" && image_class != "TIFF") return std::nullopt;
  return std::string(image_class);
}

// AppleScript's text form of a file reference: the startup volume's name, then the path's
// elements separated by ":", where a ":" inside an element shows as "/". A text that is no
// absolute path (a test's stored file URL) stays as it is.
std::string HfsPath(std::string_view path) {
  if (!path.starts_with('/')) return std::string(path);
  std::string hfs = "Macintosh HD:";
  for (char c : path.substr(1)) hfs += c == '/' ? ':' : c == ':' ? '/' : c;
  return hfs;
}

// AppleScript misreads the UTF-8 of a script outside a UTF-8 locale and refuses it.
void Compile(std::string_view script) {
  if (!Utf8Locale() && !IsAscii(script))
    Die(1, "syntax error: Expected expression but found unknown token. (-2741)");
}

int ProbeFile(bool hfs) {
  const std::string path = ReadWhole(FormPath("furl")).value_or("");
  const std::string answer = ThroughLocale(hfs ? HfsPath(path) : path) + "\n";
  return WriteAll(STDOUT_FILENO, answer) ? 0 : 1;
}

int ProbeImage(const std::string& image_class, const std::string& target) {
  auto data = ReadWhole(FormPath(image_class));
  if (!data)
    Die(1, "execution error: Can't make the clipboard into type \u00abclass " + image_class + "\u00bb.");
  WriteWhole(target, *data);
  return 0;
}

int PlaceImage(const std::string& image_class, const std::string& source) {
  auto data = ReadWhole(source);
  if (!data) Die(1, "execution error: File " + source + " wasn't found.");
  ReplaceClipboard(image_class, *data);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || std::string_view(argv[1]) != "-e") Die(2, "osascript shim: expected -e SCRIPT [PATH]");
  const std::string_view script = argv[2];
  ApplyFaults("osascript");
  if (argc == 3 && (script == kPosixFileProbe || script == kTextFileProbe)) {
    Compile(script);
    return ProbeFile(script == kTextFileProbe);
  }
  if (argc != 4) Die(2, "osascript shim: unknown script");
  const std::string path = ThroughLocale(argv[3]);
  if (auto image_class = ClassIn(script, kImageProbeHead, kImageProbeTail)) {
    Compile(script);
    return ProbeImage(*image_class, path);
  }
  if (auto image_class = ClassIn(script, kImagePlacementHead, kImagePlacementTail)) {
    Compile(script);
    return PlaceImage(*image_class, path);
  }
  if (script == kTextPlacement) {
    Compile(script);
    auto text = ReadWhole(path);
    if (!text) Die(1, "execution error: File not found. (-43)");
    ReplaceClipboard("text", *text);
    return 0;
  }
  if (script == kFilePlacement) {
    Compile(script);
    ReplaceClipboard("furl", path);
    return 0;
  }
  Die(2, "osascript shim: unknown script");
}
