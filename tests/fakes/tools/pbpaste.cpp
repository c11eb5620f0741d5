// Shim of pbpaste over the file-backed clipboard of shim_clipboard.h: prints the text form,
// nothing when the clipboard holds no text. Takes no arguments.
#include "shim_clipboard.h"

int main(int argc, char**) {
  using namespace quorel::shim;
  if (argc != 1) die(2, "pbpaste shim: unexpected arguments");
  applyFaults("pbpaste");
  const std::string text = readWhole(formPath("text")).value_or("");
  return writeAll(STDOUT_FILENO, text) ? 0 : 1;
}
