/*
 * Runs one HTTP exchange in either of two ways and gives the result as a PageReply. RawFetch
 * writes the caller's bytes to a RawConnection and splits the answer itself, while Fetch goes
 * through base::HttpClient. In both, status stays 0 when no answer came.
 */
#include "support/page_client.h"

#include <cstdlib>

#include "base/net/http_client.h"
#include "support/raw_connection.h"

namespace quorel::testing {

// A missing header reads the same as an empty one.
std::string PageReply::Header(std::string_view name) const {
  return std::string(base::FindHeader(headers, name).value_or(""));
}

PageReply RawFetch(std::uint16_t port, std::string_view request) {
  RawConnection connection(port);
  connection.Send(request);
  const std::string answer = connection.ReadAnswer();
  PageReply reply;
  const auto head_end = answer.find("\r\n\r\n");
  // ReadAnswer returns an empty text when no whole answer arrived, so the reply then has status 0
  // and an empty body.
  if (head_end == std::string::npos) return reply;
  reply.body = answer.substr(head_end + 4);
  std::string_view head = std::string_view(answer).substr(0, head_end);
  const auto status_end = head.find("\r\n");
  // In "HTTP/1.1 200 OK" the status code starts at offset 9, right after "HTTP/1.1 ".
  reply.status = std::atoi(std::string(head.substr(9, 3)).c_str());
  head = status_end == std::string_view::npos ? std::string_view() : head.substr(status_end + 2);
  while (!head.empty()) {
    // `head` was cut before the blank line, so its last line has no CRLF and ends at head.size();
    // the min at the end of the loop keeps remove_prefix inside the view for that line.
    const auto line_end = std::min(head.find("\r\n"), head.size());
    const std::string_view line = head.substr(0, line_end);
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      const auto value = line.substr(colon + 1);
      // Leading spaces are dropped, so "Host: a" gives "a"; a value of spaces alone becomes empty.
      reply.headers.emplace_back(line.substr(0, colon),
                                 value.substr(value.find_first_not_of(' ') == std::string_view::npos
                                                  ? value.size()
                                                  : value.find_first_not_of(' ')));
    }
    head.remove_prefix(std::min(line_end + 2, head.size()));
  }
  return reply;
}

PageReply Fetch(const std::string& method, const std::string& url, base::HeaderList headers,
                std::string body) {
  base::HttpClientOptions options;
  options.time_limit = std::chrono::seconds(10);
  const base::HttpClient client(options);
  base::ClientRequest request;
  request.method = method;
  request.url = url;
  request.headers = std::move(headers);
  request.body = body;
  auto response = client.Send(base::Context::Background(), request);
  if (!response) return {.status = 0, .headers = {}, .body = response.error().Message()};
  return {
      .status = response->status, .headers = std::move(response->headers), .body = std::move(response->body)};
}

}  // namespace quorel::testing
