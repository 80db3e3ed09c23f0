/*
 * Decides for each parsed line whether it becomes a row and which server address that row carries.
 * Denial is settled first, since it overrides the skip choices; then lines without a server are
 * handled, then those through a parent, then plain addresses. The row's address is a view, into
 * the line or into a string of this object.
 */
#include "import/LinePolicy.h"

#include "import/Ipv4.h"
#include "net/Address.h"

namespace qiv {

namespace {

bool contains(std::string_view text, std::string_view word) {
  return text.find(word) != std::string_view::npos;
}

}  // namespace

LinePolicy::LinePolicy(const SquidImportOptions& options)
    : cacheHits_(options.cacheHits),
      parentAs_(options.parentAs),
      noServerAddress_(options.noServerAddress.toStdString()),
      cacheHitAddress_(options.cacheHitAddress.toStdString()),
      parentAddress_(options.parentAddress.toStdString()) {}

bool LinePolicy::isDenied(std::string_view code, int httpStatus, int64_t bytesRecvd) {
  if (contains(code, "DENIED")) return true;
  if (contains(code, "ABORTED") && bytesRecvd == 0) return true;
  // NONE: Squid answered without a server, with an error page of its own or
  // nothing at all.
  if (code.substr(0, 4) == "NONE" && (httpStatus == 0 || httpStatus >= 400)) return true;
  return false;
}

LineOutcome LinePolicy::decide(const SquidLine::Fields& fields, ProxyRow* row,
                               std::string* parent) {
  using Choice = SquidImportOptions::Choice;
  const std::string_view code = row->resultCode;
  row->denied = isDenied(code, row->httpStatus, row->bytesRecvd);
  const std::string_view server = fields.server;
  const std::string_view hierarchy = fields.hierarchy;
  // Substrings are matched, so FIRSTUP_PARENT and SIBLING_HIT both count.
  const bool throughParent =
      contains(hierarchy, "PARENT") || contains(hierarchy, "SIBLING") || hierarchy == "CARP";
  if (server.empty() || server == "-") {
    // A denied request reached no server; it is kept for the traffic
    // reports and never charged.
    if (row->denied) {
      row->destHostIp = {};
    } else if (contains(code, "HIT") && cacheHits_ != Choice::Default) {
      if (cacheHits_ == Choice::Skip) return LineOutcome::CacheHit;
      row->destHostIp = cacheHitAddress_;
    } else if (noServerAddress_.empty()) {
      // With no substitute address the line is dropped, and the outcome keeps cache hits apart
      // from other lines in the counts.
      return contains(code, "HIT") ? LineOutcome::CacheHit : LineOutcome::NoServerAddress;
    } else {
      row->destHostIp = noServerAddress_;
    }
    return LineOutcome::Row;
  }
  if (throughParent) {
    // Set before any skipping, so the caller learns of the parent even when the line gives no row.
    parent->assign(hierarchy).append("/").append(server);
    if (!row->denied && parentAs_ == Choice::Skip) return LineOutcome::ParentSkipped;
  }
  if (throughParent && parentAs_ == Choice::Address) {
    row->destHostIp = parentAddress_;
  } else if (!parseIpv4(server, &row->destHostIp)) {
    // IPv6, stored in its canonical text.
    const auto v6 = Ipv6::read(server);
    // A host name ends here, even on a denied line.
    if (!v6) return LineOutcome::NotAddress;
    // The canonical text needs an owner that outlives this call, as the row only points to it; the
    // next IPv6 line overwrites it.
    server_ = v6->text();
    row->destHostIp = server_;
  }
  return LineOutcome::Row;
}

}  // namespace qiv
