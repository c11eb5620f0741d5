#include <CoreFoundation/CoreFoundation.h>
#include <CoreServices/CoreServices.h>
#include <fmt/format.h>

#include <memory>
#include <type_traits>

#include "desktop/browser.h"

namespace quorel::desktop {
namespace {

// Owns one reference of a Core Foundation object, released once.
struct CfRelease {
  void operator()(CFTypeRef object) const { CFRelease(object); }
};
using UniqueCfUrl = std::unique_ptr<std::remove_pointer_t<CFURLRef>, CfRelease>;

}  // namespace

// In-process through LaunchServices: a started `open` would show the address, and with it the
// page's secret path, to every account of the computer in its argument list.
base::Status OpenBrowser(std::string_view url, const base::Environment& /*environment*/) {
  const UniqueCfUrl address(
      CFURLCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(url.data()),
                           static_cast<CFIndex>(url.size()), kCFStringEncodingUTF8, nullptr));
  // The address is left out of the errors: they are logged, and it may hold a secret.
  if (!address) return base::Fail("open URL: not a valid address");
  if (const OSStatus status = LSOpenCFURLRef(address.get(), nullptr); status != noErr) {
    return base::Fail(fmt::format("open URL: LaunchServices error {}", status));
  }
  return {};
}

}  // namespace quorel::desktop
