// Shim of pbcopy over the file-backed clipboard of shim_clipboard.h: standard input becomes the
// clipboard's only form, text, decoded in the inherited locale. Takes no arguments.
#include "shim_clipboard.h"

int main(int argc, char**) {
  using namespace quorel::shim;
  if (argc != 1) die(2, "pbcopy shim: unexpected arguments");
  const std::string text = throughLocale(readAll(STDIN_FILENO));
  applyFaults("pbcopy");
  replaceClipboard("text", text);
  return 0;
}
