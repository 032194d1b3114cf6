#include "net/url_text.h"

namespace kavrin::net {

std::string url_for_log(std::string_view url) {
  std::string out;
  size_t scheme = url.find("://");
  // Without "://", the authority is taken from the start of the text.
  size_t host_start = scheme == std::string_view::npos ? 0 : scheme + 3;
  size_t host_end = url.find_first_of("/?#", host_start);
  std::string_view authority =
      url.substr(host_start, host_end == std::string_view::npos ? std::string_view::npos
                                                                : host_end - host_start);
  out.append(url.substr(0, host_start));
  // rfind finds the last '@', so a password that itself contains '@' is masked whole.
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    out += "***@";
    out.append(authority.substr(at + 1));
  } else {
    out.append(authority);
  }
  if (host_end == std::string_view::npos) return out;
  std::string_view rest = url.substr(host_end);
  size_t q = rest.find('?');
  if (q == std::string_view::npos) {
    out.append(rest);
    return out;
  }
  out.append(rest.substr(0, q));
  out += "?***";
  if (size_t hash = rest.find('#', q); hash != std::string_view::npos)
    out.append(rest.substr(hash));
  return out;
}

}  // namespace kavrin::net
