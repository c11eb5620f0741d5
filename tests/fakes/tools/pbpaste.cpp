// Shim of pbpaste over the file-backed clipboard of shim_clipboard.h: prints the text form,
// encoded in the inherited locale, nothing when the clipboard holds no text. Takes no arguments.
#include "shim_clipboard.h"

int main(int argc, char**) {
  using namespace quorel::shim;
  if (argc != 1) Die(2, "pbpaste shim: unexpected arguments");
  ApplyFaults("pbpaste");
  return WriteAll(STDOUT_FILENO, ThroughLocale(ReadWhole(FormPath("text")).value_or(""))) ? 0 : 1;
}
