// Escaping text for HTML text nodes and double-quoted attribute values: & < > " ' and + become
// character references and NUL becomes U+FFFD, so any text shows as it is. Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace quorel::base {

// & < > " ' + become &amp; &lt; &gt; &#34; &#39; &#43;, and NUL becomes U+FFFD; every other byte
// stays, so the result shows exactly the text it was given, in a text node or in a
// double-quoted attribute value.
[[nodiscard]] std::string HtmlEscape(std::string_view text);

}  // namespace quorel::base
