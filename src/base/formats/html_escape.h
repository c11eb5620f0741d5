// Escaping text for HTML the way Go's html/template escapes text nodes and double-quoted
// attribute values. Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace quorel::base {

// & < > " ' + become &amp; &lt; &gt; &#34; &#39; &#43;, and NUL becomes U+FFFD; every other byte
// stays, so the result shows exactly the text it was given, in a text node or in a
// double-quoted attribute value.
[[nodiscard]] std::string html_escape(std::string_view text);

}  // namespace quorel::base
