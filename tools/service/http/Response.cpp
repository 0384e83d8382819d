/*
 * Puts together a whole answer as one string, with headers that let the client find the body's end
 * and tell it not to store the answer or reuse the connection.
 */
#include "Response.h"

namespace zeroconfig::service {
namespace {

std::string_view ReasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 431:
      return "Request Header Fields Too Large";
    case 503:
      return "Service Unavailable";
    // A status not listed keeps its number and gets this general phrase.
    default:
      return "Error";
  }
}

}  // namespace

std::string ResponseText(int status, std::string_view content_type, std::string_view body,
                         bool head_only) {
  std::string text = "HTTP/1.1 " + std::to_string(status) + " " +
                     std::string(ReasonPhrase(status)) +
                     "\r\nContent-Type: " + std::string(content_type) +
                     "\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\nCache-Control: no-store\r\nConnection: close\r\n";
  if (status == 405) text += "Allow: GET, HEAD\r\n";
  text += "\r\n";
  // Content-Length above still gives the body's size for a HEAD, as a GET would.
  if (!head_only) text += body;
  return text;
}

}  // namespace zeroconfig::service
