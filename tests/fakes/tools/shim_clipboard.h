// The file-backed clipboard behind the pbpaste, pbcopy and osascript shims. The directory named
// by QUOREL_SHIM_CLIPBOARD holds one file per form the clipboard carries:
//   text        what pbpaste prints
//   furl        the POSIX path of the file the clipboard refers to; osascript prints it as it
//               stands for "POSIX path of" (so a test may store any answer, a file URL say) and
//               in HFS form for "as text"
//   PNGf, TIFF  image data of that AppleScript class
//   RTF, EPS    what pbcopy was given when it began with a Rich Text Format or Encapsulated
//               PostScript header: the real pbcopy places such input as that type, not as text
//   types       the pasteboard types the item is offered in, one a line (what AppKit tells)
//   changes     the pasteboard's change count, one more with every copy (absent: 0)
// Setting the clipboard replaces every form and counts a change, as on a real pasteboard. Like the real
// tools, the shims take their text encoding from the locale: outside a UTF-8 one, non-ASCII text is damaged
// (see utf8Locale and ThroughLocale). Faults for tests:
//   fail-<tool>   the tool prints an error and exits with the status the file holds (default 1)
//   hang-<tool>   the tool writes its process id into hung-<tool> and blocks until it is killed
//   copy-on-<tool>  before the tool's next run does anything, another application copies: the
//                 forms in the folder next/ replace the clipboard's, and the fault file goes
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace quorel::shim {

inline constexpr std::array<std::string_view, 7> kForms{"text", "furl", "PNGf", "TIFF",
                                                        "RTF",  "EPS",  "types"};

[[noreturn]] inline void Die(int status, std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::exit(status);
}

inline std::string ClipboardDir() {
  const char* dir = std::getenv("QUOREL_SHIM_CLIPBOARD");
  if (dir == nullptr || *dir == '\0') Die(2, "QUOREL_SHIM_CLIPBOARD is not set");
  return dir;
}

// Whether the inherited locale encodes text as UTF-8. The locale is the first non-empty one of
// LC_ALL, LC_CTYPE and LANG; none, "C" and "POSIX" mean the C encoding. Its codeset is what
// follows the "." (or the whole name, as in macOS's "UTF-8"), up to any "@modifier".
inline bool Utf8Locale() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    std::string_view locale = value;
    locale = locale.substr(0, locale.find('@'));
    if (const auto dot = locale.find('.'); dot != std::string_view::npos) locale.remove_prefix(dot + 1);
    std::string codeset;
    for (char c : locale) codeset += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return codeset == "utf-8" || codeset == "utf8";
  }
  return false;
}

inline bool IsAscii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

// Text as a tool passes it through under the inherited locale: unchanged in a UTF-8 one,
// otherwise with every byte outside ASCII turned into "?", as the C encoding leaves it.
inline std::string ThroughLocale(std::string text) {
  if (Utf8Locale()) return text;
  for (char& c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) c = '?';
  }
  return text;
}

inline std::string FormPath(std::string_view form) { return ClipboardDir() + "/" + std::string(form); }

// The whole file, or nullopt when it cannot be opened.
inline std::optional<std::string> ReadWhole(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat status {};
  std::string data;
  if (::fstat(fd, &status) == 0) data.reserve(static_cast<std::size_t>(status.st_size));
  char buffer[256 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    data.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return data;
}

inline std::string ReadAll(int fd) {
  std::string data;
  char buffer[256 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) return data;
    data.append(buffer, static_cast<std::size_t>(got));
  }
}

inline bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) return false;
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Truncates or creates the file and writes `data`; exits with status 1 on failure.
inline void WriteWhole(const std::string& path, std::string_view data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || !WriteAll(fd, data)) Die(1, "cannot write " + path);
  ::close(fd);
}

// Removes every form and counts the change that follows.
inline void CountCopy() {
  for (std::string_view form : kForms) ::unlink(FormPath(form).c_str());
  const int changes = std::atoi(ReadWhole(FormPath("changes")).value_or("0").c_str());
  WriteWhole(FormPath("changes"), std::to_string(changes + 1));
}

inline void ReplaceClipboard(std::string_view form, std::string_view data) {
  CountCopy();
  WriteWhole(FormPath(form), data);
}

// The copy of the fault copy-on-<tool>.
inline void CopyNext() {
  CountCopy();
  for (std::string_view form : kForms) {
    if (auto data = ReadWhole(FormPath("next/" + std::string(form)))) WriteWhole(FormPath(form), *data);
  }
}

inline void ApplyFaults(std::string_view tool) {
  const std::string name(tool);
  if (::access(FormPath("hang-" + name).c_str(), F_OK) == 0) {
    // Renamed into place, so that a test that sees the file reads the whole number.
    const std::string hung = FormPath("hung-" + name);
    WriteWhole(hung + ".tmp", std::to_string(::getpid()));
    if (::rename((hung + ".tmp").c_str(), hung.c_str()) != 0) Die(1, "cannot write " + hung);
    for (;;) ::pause();
  }
  if (::unlink(FormPath("copy-on-" + name).c_str()) == 0) CopyNext();
  if (auto status = ReadWhole(FormPath("fail-" + name))) {
    const int code = status->empty() ? 1 : std::atoi(status->c_str());
    Die(code, name + ": injected failure");
  }
}

}  // namespace quorel::shim
