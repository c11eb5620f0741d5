// The pbpaste, pbcopy and osascript shims (fakes/tools) over a file-backed clipboard of the
// test's own (one file per form, see fakes/tools/shim_clipboard.h): the tool paths to give
// MacClipboard, a runner that points every tool at this clipboard, and the forms themselves,
// which a test sets and reads as another program would, with the pasteboard's change count and
// types.
//
// Ownership: the object owns the clipboard's directory and removes it when destroyed; runners it
// made must not be used after that. Threading: a runner may be called from any thread; the
// other calls are the test thread's.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/core/tool_runner.h"
#include "clipboard/mac_clipboard.h"
#include "clipboard/pasteboard.h"
#include "support/test_support.h"

namespace quorel::testing {

class MacShims {
 public:
  MacShims();

  // The shims' paths, for MacClipboard.
  [[nodiscard]] clipboard::MacTools Tools() const;
  // `inner`, with every command pointed at this clipboard through its environment.
  [[nodiscard]] base::ToolRunner Runner(base::ToolRunner inner) const;
  // The environment entry that points a shim at this clipboard.
  [[nodiscard]] std::string EnvEntry() const;
  [[nodiscard]] const std::string& Dir() const { return dir_; }

  // Writes one form (or fault file) as it stands, leaving the others.
  void Set(const std::string& form, std::string_view data) const;
  // The form's content, nullopt when the clipboard does not hold it.
  [[nodiscard]] std::optional<std::string> Get(const std::string& form) const;
  // Removes every form and fault file: nothing is copied.
  void Clear() const;
  // Makes another application copy `forms` (form, data) when `tool` next runs, before it
  // does anything else.
  void CopyOnNextRun(const std::string& tool,
                     const std::vector<std::pair<std::string, std::string>>& forms) const;
  // The pasteboard's change count and types as AppKit would tell them for this clipboard.
  [[nodiscard]] clipboard::PasteboardSources Pasteboard() const;

 private:
  TempDir temp_;
  std::string dir_ = temp_.File("clipboard");
};

}  // namespace quorel::testing
