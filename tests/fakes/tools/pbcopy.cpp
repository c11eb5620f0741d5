// Shim of pbcopy over the file-backed clipboard of shim_clipboard.h: standard input becomes the
// clipboard's only form, text, decoded in the inherited locale, unless it begins with a Rich
// Text Format or Encapsulated PostScript header, which makes it that type, as pbcopy(1) does.
// Takes no arguments.
#include "shim_clipboard.h"

int main(int argc, char**) {
  using namespace quorel::shim;
  if (argc != 1) Die(2, "pbcopy shim: unexpected arguments");
  const std::string text = ThroughLocale(ReadAll(STDIN_FILENO));
  ApplyFaults("pbcopy");
  if (text.starts_with("{\\rtf")) {
    ReplaceClipboard("RTF", text);
  } else if (text.starts_with("%!PS-Adobe")) {
    ReplaceClipboard("EPS", text);
  } else {
    ReplaceClipboard("text", text);
  }
  return 0;
}
