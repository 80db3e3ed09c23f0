#include "import/SquidConverter.h"

#include <algorithm>

namespace qiv {

SquidConverter::Outcome SquidConverter::convert(std::string_view line, ProxyRow* row,
                                                const char** why) {
  parent_.clear();
  SquidLine::Fields fields;
  *why = line_.read(line, row, &fields);
  if (*why) return Outcome::Malformed;
  const Outcome o = policy_.decide(fields, row, &parent_);
  if (o != Outcome::Row) return o;

  // The host the request went to, in lower case; the server's address when
  // the URL names none.
  std::string_view host = fields.urlHost;
  if (host.empty()) host = row->destHostIp;
  if (std::any_of(host.begin(), host.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
    host_.assign(host);
    for (char& c : host_) {
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    host = host_;
  }
  row->destHost = host;
  return Outcome::Row;
}

}  // namespace qiv
