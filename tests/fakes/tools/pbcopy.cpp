// Shim of pbcopy over the file-backed clipboard of shim_clipboard.h: standard input becomes the
// clipboard's only form, text, decoded in the inherited locale. Takes no arguments.
#include "shim_clipboard.h"

int main(int argc, char**) {
  using namespace quorel::shim;
  if (argc != 1) Die(2, "pbcopy shim: unexpected arguments");
  const std::string text = ThroughLocale(ReadAll(STDIN_FILENO));
  ApplyFaults("pbcopy");
  ReplaceClipboard("text", text);
  return 0;
}
