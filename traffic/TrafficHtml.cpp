/*
 * Builds the traffic report as one HTML page that carries its style, scripts, chart library and
 * chart data within itself, and saves it. trafficHtml writes the head, notes and tiles as a
 * QString, turns them into UTF-8 bytes, and from there on appends to those bytes, mostly through
 * Tables. The sections of the users may be written by several threads, each into its own bytes,
 * and are joined in order. The chart data, the library and the page's script come last, in that
 * order, because the script reads the first two when it runs. Names from the log are escaped on
 * their way in.
 */
#include "traffic/TrafficHtml.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <charconv>
#include <future>
#include <thread>
#include <unordered_map>

#include "mail/BillText.h"
#include "store/WholeFile.h"
#include "traffic/Units.h"

namespace qiv {
// The vendored chart library and its licence, embedded at build time.
QByteArray chartJsSource();
QByteArray chartJsLicence();
}  // namespace qiv

namespace qiv::traffic {

namespace {

// The class names here are those the tables and tiles below write. Cells are right-aligned as
// numbers by default; the first column and class t are left-aligned, and a td with class t may
// break anywhere, so that a long host name does not widen the table.
const char* const kStyle = R"css(
:root { --ink:#1f2933; --muted:#616e7c; --line:#d9e2ec; --bg:#f5f7fa; --card:#fff; --accent:#2f6fb3; --warn:#b3402f; }
* { box-sizing: border-box; }
body { margin:0; background:var(--bg); color:var(--ink);
  font:14px/1.5 "Noto Sans CJK SC","Source Han Sans SC","Microsoft YaHei","PingFang SC","WenQuanYi Micro Hei",sans-serif; }
header { background:#24364b; color:#fff; padding:18px 28px; }
header h1 { margin:0; font-size:22px; font-weight:600; }
header p { margin:4px 0 0; color:#c8d3df; }
main { padding:18px 28px 40px; max-width:1400px; margin:0 auto; }
.note { background:#fff8e6; border:1px solid #f0d48a; padding:8px 12px; border-radius:4px; margin:0 0 14px; }
.tiles { display:grid; grid-template-columns:repeat(auto-fit,minmax(128px,1fr)); gap:12px; margin-bottom:18px; }
.tile { background:var(--card); border:1px solid var(--line); border-radius:6px; padding:10px 14px; }
.tile .k { color:var(--muted); font-size:13px; }
.tile .v { font-size:22px; font-weight:600; white-space:nowrap; }
.tile.warn .v { color:var(--warn); }
.charts { display:grid; grid-template-columns:repeat(auto-fit,minmax(440px,1fr)); gap:14px; margin-bottom:18px; }
figure { margin:0; background:var(--card); border:1px solid var(--line); border-radius:6px; padding:10px 14px; }
figcaption { font-weight:600; margin-bottom:6px; }
.chart { position:relative; height:280px; }
section { background:var(--card); border:1px solid var(--line); border-radius:6px; padding:10px 14px 14px; margin-bottom:14px; overflow-x:auto; }
h2 { font-size:17px; margin:4px 0 10px; }
h3 { font-size:15px; margin:12px 0 6px; }
table { border-collapse:collapse; width:100%; font-variant-numeric:tabular-nums; }
th, td { padding:4px 8px; border-bottom:1px solid var(--line); text-align:right; white-space:nowrap; }
th:first-child, td:first-child, th.t, td.t { text-align:left; }
td.t { white-space:normal; word-break:break-all; }
thead th { background:#eef2f7; position:sticky; top:0; cursor:pointer; user-select:none; }
thead th[aria-sort=ascending]::after { content:" ▲"; font-size:10px; }
thead th[aria-sort=descending]::after { content:" ▼"; font-size:10px; }
tfoot td { font-weight:600; background:#f8fafc; }
tbody tr:hover { background:#f0f6ff; }
.pair { display:grid; grid-template-columns:repeat(auto-fit,minmax(420px,1fr)); gap:14px; }
details { border-top:1px solid var(--line); padding:6px 0; }
summary { cursor:pointer; font-weight:600; }
summary span { color:var(--muted); font-weight:400; margin-left:10px; }
.muted { color:var(--muted); }
footer { color:var(--muted); font-size:12px; text-align:center; padding:10px; }
@media print { thead th { position:static; } .chart { height:220px; } }
)css";

// Sorting of every table by a click on a column header (numbers by their
// exact value in data-v, texts in Chinese order), and the charts.
const char* const kScript = R"js(
(function () {
  'use strict';
  var data = JSON.parse(document.getElementById('qiv-data').textContent);

  function cellKey(td) {
    var v = td.getAttribute('data-v');
    return v === null ? null : Number(v);
  }
  document.querySelectorAll('table.sortable').forEach(function (table) {
    var heads = table.tHead.rows[0].cells;
    Array.prototype.forEach.call(heads, function (th, col) {
      th.setAttribute('role', 'columnheader');
      th.tabIndex = 0;
      function sort() {
        var asc = th.getAttribute('aria-sort') !== 'ascending';
        Array.prototype.forEach.call(heads, function (h) { h.removeAttribute('aria-sort'); });
        th.setAttribute('aria-sort', asc ? 'ascending' : 'descending');
        var body = table.tBodies[0];
        var rows = Array.prototype.slice.call(body.rows);
        rows.sort(function (a, b) {
          var x = a.cells[col], y = b.cells[col], r;
          var kx = cellKey(x), ky = cellKey(y);
          if (kx !== null && ky !== null) r = kx - ky;
          else r = x.textContent.localeCompare(y.textContent, 'zh-CN');
          return asc ? r : -r;
        });
        rows.forEach(function (row) { body.appendChild(row); });
      }
      th.addEventListener('click', sort);
      th.addEventListener('keydown', function (e) { if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); sort(); } });
    });
  });

  if (typeof Chart === 'undefined') return;
  var units = ['B', 'KiB', 'MiB', 'GiB', 'TiB', 'PiB'];
  function bytes(n) {
    var u = 0;
    n = Number(n);
    if (Math.abs(n) < 1024) return n + ' B';
    while (Math.abs(n) >= 1024 && u < units.length - 1) { n /= 1024; u++; }
    return n.toFixed(Math.abs(n) < 10 ? 2 : Math.abs(n) < 100 ? 1 : 0) + ' ' + units[u];
  }
  var font = getComputedStyle(document.body).fontFamily;
  Chart.defaults.font.family = font;
  Chart.defaults.animation = false;
  Chart.defaults.maintainAspectRatio = false;
  Chart.defaults.plugins.legend.display = false;
  var blue = '#2f6fb3', green = '#3f8f5a', amber = '#c27c0e';
  function byteTooltip(ctx) { return ' ' + bytes(ctx.parsed[ctx.chart.options.indexAxis === 'y' ? 'x' : 'y']); }
  // A byte axis in the one unit that suits its largest value, with steps of
  // 1, 2 or 5 times a power of ten of that unit (never 47.7 MiB).
  function byteAxis(values) {
    var max = 0;
    values.forEach(function (v) { max = Math.max(max, Number(v)); });
    var u = 0;
    while (u < units.length - 1 && max >= Math.pow(1024, u + 1)) u++;
    var size = Math.pow(1024, u), span = max / size, step = 1;
    if (span > 0) {
      var raw = span / 5, p = Math.pow(10, Math.floor(Math.log10(raw))), f = raw / p;
      step = (f <= 1 ? 1 : f <= 2 ? 2 : f <= 5 ? 5 : 10) * p;
    }
    if (u === 0) step = Math.max(1, step);  // whole bytes
    var decimals = Math.max(0, -Math.floor(Math.log10(step) + 1e-9));
    return {
      beginAtZero: true,
      ticks: {
        stepSize: step * size,
        callback: function (v) { return (v / size).toFixed(decimals) + ' ' + units[u]; }
      }
    };
  }
  function bars(id, labels, values, colour, horizontal) {
    var canvas = document.getElementById(id);
    if (!canvas) return;
    var axis = byteAxis(values);
    new Chart(canvas, {
      type: 'bar',
      data: { labels: labels, datasets: [{ label: '流量', data: values, backgroundColor: colour }] },
      options: {
        indexAxis: horizontal ? 'y' : 'x',
        scales: horizontal ? { x: axis, y: { ticks: { autoSkip: false } } } : { y: axis },
        plugins: { tooltip: { callbacks: { label: byteTooltip } } }
      }
    });
  }
  bars('chart-days', data.days.labels, data.days.bytes, blue, false);
  bars('chart-users', data.users.labels, data.users.bytes, green, true);
  bars('chart-sites', data.sites.labels, data.sites.bytes, amber, true);
  var hours = document.getElementById('chart-hours');
  if (hours) {
    new Chart(hours, {
      type: 'bar',
      data: {
        labels: data.hours.labels,
        datasets: [
          { type: 'bar', label: '流量', data: data.hours.bytes, backgroundColor: blue, yAxisID: 'y', order: 2 },
          { type: 'line', label: '请求数', data: data.hours.requests, borderColor: amber, backgroundColor: amber, yAxisID: 'req', order: 1 }
        ]
      },
      options: {
        plugins: {
          legend: { display: true },
          tooltip: { callbacks: { label: function (ctx) {
            return ' ' + ctx.dataset.label + ': ' + (ctx.dataset.yAxisID === 'y' ? bytes(ctx.parsed.y) : ctx.parsed.y);
          } } }
        },
        scales: {
          y: byteAxis(data.hours.bytes),
          req: { axis: 'y', beginAtZero: true, position: 'right', ticks: { precision: 0 }, grid: { drawOnChartArea: false } }
        }
      }
    });
  }
})();
)js";

// 24 bytes are enough for the longest qint64, 19 digits and a sign. to_chars writes no ending
// zero, hence the length taken from its end pointer, and no grouping marks, which data-v and
// Number() in the script could not take.
void appendInt(QByteArray& out, qint64 n) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end - digits);
}

// The UTF-8 form of htmlEscape(text): the characters it replaces are all
// ASCII, so the bytes can be looked at one by one.
void appendEscaped(QByteArray& out, const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  for (const char c : utf8) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        // The cast matters: where char is signed, the bytes of a Chinese character are negative
        // and would pass for control characters. Line breaks are replaced as well; the tab alone
        // is kept.
        if ((uchar(c) < 0x20 && c != '\t') || c == 0x7f) {
          out += "\xef\xbf\xbd";  // U+FFFD
        } else {
          out += c;
        }
    }
  }
}

// The tables, written straight into the page's UTF-8 bytes: a page has many
// thousands of cells.
class Tables {
 public:
  // Only a reference is held, so the bytes must outlive the object. Others may append to them
  // between two tables, and the page follows the order of the calls.
  explicit Tables(QByteArray& out) : out_(out) {}

  void users(const TrafficReport& r);
  void sites(const TrafficReport& r);
  void days(const std::vector<DayCounts>& days, const Counts& total, const char* id,
            const QByteArray& idSuffix = {});
  void hours(const std::array<Counts, 24>& hours, const Counts& total, const char* id,
             const QByteArray& idSuffix = {});
  void named(const std::vector<NamedCount>& rows, const QString& what, const char* id);
  void userSites(const UserReport& u, const QByteArray& id);
  // Users or sites by zone class, charged as the bill: bytes, connection
  // time and fee of each class, and the fee of all; with a total line when
  // total is given.
  using ClassRow = std::pair<QString, const ClassSplit*>;
  // A row points to its split and does not own it; the splits must live until the call returns.
  void classes(const char* id, const QString& what, const std::vector<ClassRow>& rows, bool other,
               const ClassSplit* total);
  // The sections of the users from first up to (not with) last.
  void userDetails(const TrafficReport& r, size_t first, size_t last);

 private:
  // data-v holds the plain number by which the page's script sorts the column; the text with its
  // grouping marks would not read as a number.
  void num(qint64 n) {
    out_ += "<td data-v=\"";
    appendInt(out_, n);
    out_ += "\">";
    appendGroupedNumber(out_, n);
    out_ += "</td>";
  }
  // Sorting goes by the exact bytes in data-v, so two sites that show the same rounded figure
  // still come in their right order. The exact number is also the hint.
  void bytes(qint64 n) {
    out_ += "<td data-v=\"";
    appendInt(out_, n);
    out_ += "\" title=\"";
    appendGroupedNumber(out_, n);
    out_ += " 字节\">";
    appendReadableBytes(out_, n);
    out_ += "</td>";
  }
  void time(qint64 ms) {
    out_ += "<td data-v=\"";
    appendInt(out_, ms);
    out_ += "\" title=\"";
    appendGroupedNumber(out_, ms);
    out_ += " 毫秒\">";
    appendHoursMinutesSeconds(out_, ms);
    out_ += "</td>";
  }
  // The share is a fraction of 1: 0.125 is sorted as 0.125 and shown as 12.5%.
  void share(double share) {
    out_ += "<td data-v=\"";
    out_ += QByteArray::number(share, 'g', 17);
    out_ += "\">";
    out_ += QByteArray::number(share * 100, 'f', 1);
    out_ += "%</td>";
  }
  void fee(bool billed, double fee) {
    // The dash carries -1, which sorts users without a fee below those with a fee of 0. Without
    // data-v the script would compare such a cell as text.
    if (!billed) {
      out_ += "<td data-v=\"-1\" class=\"muted\">—</td>";
      return;
    }
    out_ += "<td data-v=\"";
    out_ += QByteArray::number(fee, 'g', 17);
    out_ += "\" title=\"";
    out_ += QByteArray::number(fee, 'f', 2);
    out_ += "\">";
    // The cell shows the fee rounded to a whole number as on the bill, while data-v and the hint
    // keep what it was before rounding.
    appendGroupedNumber(out_, roundFee(fee));
    out_ += "</td>";
  }
  // Unlike fee, this shows two decimals and does not round to a whole number, as the parts of a
  // user's fee are rounded on the bill only once added up.
  void money(double fee) {
    out_ += "<td data-v=\"";
    out_ += QByteArray::number(fee, 'g', 17);
    out_ += "\">";
    out_ += QByteArray::number(fee, 'f', 2);
    out_ += "</td>";
  }
  void classCells(const ClassSplit& split, bool other) {
    double fee = 0;
    for (int c = 0; c < ClassColumns; ++c) {
      const ClassCharge& k = split[size_t(c)];
      // The fee is added before the class may be skipped, so the sum at the end of the row is
      // complete even when the last class has no columns.
      fee += k.fee;
      // The same test stands in classes, where the heads are made; if they differed, cells would
      // stand under the wrong heads.
      if (c == OtherClass && !other) continue;
      out_ += "<td data-v=\"";
      appendInt(out_, k.bytes());
      out_ += "\" title=\"接收 ";
      appendGroupedNumber(out_, k.recvd);
      out_ += " 字节，发送 ";
      appendGroupedNumber(out_, k.sent);
      out_ += " 字节\">";
      appendReadableBytes(out_, k.bytes());
      out_ += "</td>";
      time(k.connectMs);
      money(k.fee);
    }
    money(fee);
  }
  void text(const QString& s) {
    out_ += "<td class=\"t\">";
    appendEscaped(out_, s);
    out_ += "</td>";
  }
  // Five cells, in the order requests, denied, received, sent, bytes. Each head above them must
  // list its columns in that order. The connection time is not among them.
  void counts(const Counts& c) {
    num(c.requests);
    num(c.denied);
    bytes(c.recvd);
    bytes(c.sent);
    bytes(c.bytes());
  }
  // With a null id the table gets no id attribute and the suffix is ignored. The suffix is the
  // user's index where a table is repeated for each user, as an id must be unique in the page.
  void tableStart(const char* id, const QByteArray& idSuffix) {
    out_ += "<table class=\"sortable\"";
    if (id) {
      out_ += " id=\"";
      out_ += id;
      out_ += idSuffix;
      out_ += '"';
    }
    out_ += '>';
  }
  // The same days come back for user after user, so each is turned into text once. The cache
  // belongs to this object, and threads with their own Tables share nothing here. The free
  // function of the same name is hidden by this one, hence the namespace in the call.
  const QByteArray& dayText(int day) {
    auto it = dayTexts_.find(day);
    if (it == dayTexts_.end()) it = dayTexts_.emplace(day, traffic::dayText(day).toUtf8()).first;
    return it->second;
  }

  QByteArray& out_;
  std::unordered_map<int, QByteArray> dayTexts_;
  // Heads of the tables repeated for each user, built at first use and then copied. Empty means
  // not built yet.
  QByteArray dayHead_;
  QByteArray hourHead_;
  QByteArray userSiteHead_;
};

// A user as the page names it: "-" is what Squid logs for a request without
// a user name, no member of that name.
QString userLabel(const QString& name, bool nullName = false) {
  // The flag keeps the user with a null name from getting this label.
  return !nullName && name == QLatin1String("-") ? QStringLiteral("-（无用户名的请求）") : name;
}

// Hints are escaped, names are not: a name must be ready for HTML. There may be fewer hints than
// names, and an empty hint gives no title.
QByteArray head(const QStringList& names, const QStringList& hints = {}) {
  QString h = QStringLiteral("<thead><tr>");
  for (qsizetype i = 0; i < names.size(); ++i) {
    const QString hint = i < hints.size() ? hints[i] : QString();
    // Text columns are known by their visible names, so a renamed or new text column must be
    // changed here too or its head will be right-aligned. The list is made once even when several
    // threads come here first, as the language promises for a local static.
    static const QStringList kTextColumns = {QStringLiteral("用户"), QStringLiteral("组"),
                                             QStringLiteral("站点")};
    QString th =
        kTextColumns.contains(names[i]) ? QStringLiteral("<th class=\"t\"") : QStringLiteral("<th");
    if (!hint.isEmpty()) th += QStringLiteral(" title=\"") + htmlEscape(hint) + '"';
    h += th + '>' + names[i] + QStringLiteral("</th>");
  }
  return (h + QStringLiteral("</tr></thead>")).toUtf8();
}

// For a billed period the received, sent and time columns hold the bill's figures, otherwise the
// log's; the hints on the heads change with them. The log traffic column is from the log in both
// cases, so the two can be compared.
void Tables::users(const TrafficReport& r) {
  out_ += "<table class=\"sortable\" id=\"t-users\">";
  const QString billHint = r.billedPeriod ? QStringLiteral("账单上的数字（上次计费）")
                                          : QStringLiteral("日志中的数字（此期间未计费）");
  out_ += head({QStringLiteral("用户"), QStringLiteral("组"), QStringLiteral("请求数"),
                QStringLiteral("被拒绝"), QStringLiteral("日志流量"), QStringLiteral("接收"),
                QStringLiteral("发送"), QStringLiteral("连接时间"), QStringLiteral("费用")},
               {{},
                {},
                QStringLiteral("期间内的全部请求，被拒绝的也算"),
                QStringLiteral("代理拒绝的请求，不计费"),
                QStringLiteral("日志中未被拒绝的请求的接收与发送字节"),
                billHint,
                billHint,
                billHint,
                r.billedPeriod ? QStringLiteral("账单上的费用（四舍六入五成双）") : billHint});
  out_ += "<tbody>";
  const bool b = r.billedPeriod;
  qint64 index = 0;
  for (const UserReport& u : r.users) {
    // The index is the same one that userDetails puts in the id of the user's section: data-user 3
    // belongs to u3. Sorting moves the row but leaves the number.
    out_ += "<tr data-user=\"";
    appendInt(out_, index++);
    out_ += "\">";
    text(userLabel(u.name, u.nullName));
    text(u.group);
    num(u.traffic.requests);
    num(u.traffic.denied);
    bytes(u.traffic.bytes());
    bytes(b ? u.billRecvd : u.traffic.recvd);
    bytes(b ? u.billSent : u.traffic.sent);
    time(b ? u.billConnectMs : u.traffic.connectMs);
    // In a billed period a user who was not on the bill still shows the bill's figures in the
    // columns before, but a dash here.
    fee(b && u.billed, u.fee);
    out_ += "</tr>";
  }
  out_ += "</tbody><tfoot><tr><td>合计</td><td data-v=\"";
  appendInt(out_, qint64(r.users.size()));
  out_ += "\">";
  appendInt(out_, qint64(r.users.size()));
  out_ += " 个用户</td>";
  num(r.total.requests);
  num(r.total.denied);
  bytes(r.total.bytes());
  bytes(b ? r.billRecvd : r.total.recvd);
  bytes(b ? r.billSent : r.total.sent);
  time(b ? r.billConnectMs : r.total.connectMs);
  // The total is the bill's own sum, not one made from the column. It is a whole number already,
  // and goes through the same cell as the users' fees.
  fee(b, double(r.billFee));
  out_ += "</tr></tfoot></table>";
}

void Tables::sites(const TrafficReport& r) {
  out_ += "<table class=\"sortable\" id=\"t-sites\">";
  out_ += head({QStringLiteral("排名"), QStringLiteral("站点"), QStringLiteral("请求数"),
                QStringLiteral("被拒绝"), QStringLiteral("接收"), QStringLiteral("发送"),
                QStringLiteral("流量"), QStringLiteral("占比"), QStringLiteral("用户数")});
  out_ += "<tbody>";
  qint64 rank = 0;
  for (const SiteCounts& s : r.sites) {
    ++rank;
    out_ += "<tr><td data-v=\"";
    appendInt(out_, rank);
    out_ += "\">";
    appendInt(out_, rank);
    out_ += "</td>";
    text(s.host);
    counts(s.c);
    share(s.share);
    num(s.users);
    out_ += "</tr>";
  }
  // The script sorts only the rows of the first tbody, so the lines in tfoot stay at the bottom.
  out_ += "</tbody><tfoot>";
  // Listed sites and this line together make up the total. It depends on requests, so other sites
  // that had only denied requests are still shown.
  if (r.otherSites.requests > 0) {
    out_ += "<tr><td></td><td class=\"t\">其他站点</td>";
    counts(r.otherSites);
    // A log with nothing but denied requests has no bytes; the test avoids dividing by zero.
    share(r.total.bytes() > 0 ? double(r.otherSites.bytes()) / double(r.total.bytes()) : 0);
    out_ += "<td></td></tr>";
  }
  out_ += "<tr><td></td><td class=\"t\">合计（";
  appendInt(out_, r.distinctSites);
  out_ += " 个站点）</td>";
  counts(r.total);
  share(r.total.bytes() > 0 ? 1.0 : 0.0);
  out_ += "<td data-v=\"";
  appendInt(out_, qint64(r.users.size()));
  out_ += "\">";
  appendInt(out_, qint64(r.users.size()));
  out_ += "</td></tr></tfoot></table>";
}

// Serves both the overall table and each user's. The caller gives the total, which is not added up
// from the rows.
void Tables::days(const std::vector<DayCounts>& days, const Counts& total, const char* id,
                  const QByteArray& idSuffix) {
  tableStart(id, idSuffix);
  if (dayHead_.isEmpty()) {
    dayHead_ = head({QStringLiteral("日期"), QStringLiteral("请求数"), QStringLiteral("被拒绝"),
                     QStringLiteral("接收"), QStringLiteral("发送"), QStringLiteral("流量")});
  }
  out_ += dayHead_;
  out_ += "<tbody>";
  for (const DayCounts& d : days) {
    out_ += "<tr><td data-v=\"";
    // The day's number makes the column sort by date whatever form the text has.
    appendInt(out_, d.day);
    out_ += "\">";
    out_ += dayText(d.day);
    out_ += "</td>";
    counts(d.c);
    out_ += "</tr>";
  }
  out_ += "</tbody><tfoot><tr><td>合计（";
  appendInt(out_, qint64(days.size()));
  out_ += " 天）</td>";
  counts(total);
  out_ += "</tr>";
  // No days, no average line: the division below needs at least one.
  if (!days.empty()) {
    Counts avg;
    // Whole-number division drops the rest: 10 requests in 3 days show as 3. The divisor is the
    // number of rows in this table. The connection time is left at its default, as counts does not
    // show it.
    const qint64 n = qint64(days.size());
    avg.requests = total.requests / n;
    avg.denied = total.denied / n;
    avg.recvd = total.recvd / n;
    avg.sent = total.sent / n;
    out_ += "<tr><td>每日平均</td>";
    counts(avg);
    out_ += "</tr>";
  }
  out_ += "</tfoot></table>";
}

void Tables::hours(const std::array<Counts, 24>& hours, const Counts& total, const char* id,
                   const QByteArray& idSuffix) {
  tableStart(id, idSuffix);
  if (hourHead_.isEmpty()) {
    hourHead_ = head({QStringLiteral("时段"), QStringLiteral("请求数"), QStringLiteral("被拒绝"),
                      QStringLiteral("接收"), QStringLiteral("发送"), QStringLiteral("流量")});
  }
  out_ += hourHead_;
  out_ += "<tbody>";
  // All 24 hours get a row, also those without requests. Hour 9 reads 9:00–9:59 and sorts by 9, so
  // it comes before 10, which it would not as text.
  for (int h = 0; h < 24; ++h) {
    out_ += "<tr><td data-v=\"";
    appendInt(out_, h);
    out_ += "\">";
    appendInt(out_, h);
    out_ += ":00–";
    appendInt(out_, h);
    out_ += ":59</td>";
    counts(hours[size_t(h)]);
    out_ += "</tr>";
  }
  out_ += "</tbody><tfoot><tr><td>合计</td>";
  counts(total);
  out_ += "</tr></tfoot></table>";
}

void Tables::named(const std::vector<NamedCount>& rows, const QString& what, const char* id) {
  // The head text also decides how the names are shown: under the head for users, a - is
  // explained, under the one for sites it stays a plain name. The text passed by trafficHtml must
  // match this one.
  const bool byUser = what == QStringLiteral("用户");
  tableStart(id, {});
  out_ += head({what, QStringLiteral("被拒绝的请求")});
  out_ += "<tbody>";
  qint64 sum = 0;
  for (const NamedCount& n : rows) {
    out_ += "<tr>";
    text(byUser ? userLabel(n.name) : n.name);
    num(n.count);
    out_ += "</tr>";
    // The total covers the rows given, not the denied requests of the whole report.
    sum += n.count;
  }
  out_ += "</tbody><tfoot><tr><td>合计</td>";
  num(sum);
  out_ += "</tr></tfoot></table>";
}

void Tables::userSites(const UserReport& u, const QByteArray& id) {
  // The user's index makes the id: t-user-sites-3 for the fourth user.
  tableStart("t-user-sites-", id);
  if (userSiteHead_.isEmpty()) {
    userSiteHead_ = head({QStringLiteral("站点"), QStringLiteral("请求数"),
                          QStringLiteral("被拒绝"), QStringLiteral("接收"), QStringLiteral("发送"),
                          QStringLiteral("流量"), QStringLiteral("占比")});
  }
  out_ += userSiteHead_;
  out_ += "<tbody>";
  for (const SiteCounts& s : u.topSites) {
    out_ += "<tr>";
    text(s.host);
    counts(s.c);
    share(s.share);
    out_ += "</tr>";
  }
  out_ += "</tbody></table>";
}

// The heads are built at each call, since they depend on what the rows are and on whether the last
// class is shown. Each class takes three columns, and one more holds the sum of fees: 10 after the
// name without the other class, 13 with it.
void Tables::classes(const char* id, const QString& what, const std::vector<ClassRow>& rows,
                     bool other, const ClassSplit* total) {
  tableStart(id, {});
  QStringList names{what};
  QStringList hints{QString()};
  // The names are taken by class number, so their order must be that of the columns in ClassSplit,
  // and there must be one for each of ClassColumns.
  const QStringList classNames{QStringLiteral("免费地址"), QStringLiteral("廉价地址"),
                               QStringLiteral("收费地址"), QStringLiteral("其他类别")};
  for (int c = 0; c < ClassColumns; ++c) {
    if (c == OtherClass && !other) continue;
    names << classNames[c] + QStringLiteral("流量") << classNames[c] + QStringLiteral("连接时间")
          << classNames[c] + QStringLiteral("费用");
    hints << QStringLiteral("接收与发送") << QStringLiteral("小时:分钟:秒")
          << QStringLiteral("按账单的费率计算，未舍入");
  }
  names << QStringLiteral("费用合计");
  hints << QStringLiteral("各类别费用之和；账单上按用户舍入为整数");
  out_ += head(names, hints);
  out_ += "<tbody>";
  for (const ClassRow& row : rows) {
    out_ += "<tr>";
    text(row.first);
    classCells(*row.second, other);
    out_ += "</tr>";
  }
  out_ += "</tbody>";
  if (total) {
    out_ += "<tfoot><tr><td>合计</td>";
    classCells(*total, other);
    out_ += "</tr></tfoot>";
  }
  out_ += "</table>";
}

// The index counts through the whole report, not from first, so sections written in different
// parts still get ids that differ and that match the rows of the user table.
void Tables::userDetails(const TrafficReport& r, size_t first, size_t last) {
  for (size_t index = first; index < last; ++index) {
    const UserReport& u = r.users[index];
    const QByteArray id = QByteArray::number(qint64(index));
    out_ += "<details id=\"u";
    out_ += id;
    out_ += "\"><summary>";
    appendEscaped(out_, userLabel(u.name, u.nullName));
    out_ += "<span>";
    if (u.group.isEmpty()) {
      out_ += "无组";
    } else {
      appendEscaped(out_, u.group);
    }
    out_ += " · ";
    appendGroupedNumber(out_, u.traffic.requests);
    out_ += " 个请求 · ";
    appendReadableBytes(out_, u.traffic.bytes());
    // The fee is named only for a user on the bill; otherwise it is left out, where the table
    // shows a dash.
    if (r.billedPeriod && u.billed) {
      out_ += " · 费用 ";
      appendGroupedNumber(out_, roundFee(u.fee));
    }
    out_ += "</span></summary><div class=\"pair\"><div><h3>流量最多的站点（前";
    // Two counts: the sites in the table below, then the sites the report gives for this user.
    appendInt(out_, qint64(u.topSites.size()));
    out_ += "个，共";
    appendInt(out_, u.siteCount);
    out_ += "个）</h3>";
    userSites(u, id);
    out_ += "</div><div><h3>每日</h3>";
    days(u.days, u.traffic, "t-user-days-", id);
    out_ += "</div><div><h3>时段</h3>";
    hours(u.hours, u.traffic, "t-user-hours-", id);
    out_ += "</div></div></details>";
  }
}

// Why a bill is high: every user's and every top site's traffic by zone
// class with what it cost, from the bill's own charging.
void classSections(Tables& t, QByteArray& out, const TrafficReport& r) {
  // zones must be set; trafficHtml asks before it calls.
  const ZoneCharges& z = *r.zones;
  // One user with bytes, time or a fee in the other class is enough to give both tables its
  // columns. Otherwise they are left out for everyone, so that rows and heads keep the same width.
  bool other = false;
  for (const auto& [key, split] : z.users)
    other = other || split[OtherClass].bytes() > 0 || split[OtherClass].connectMs > 0 ||
            split[OtherClass].fee != 0;
  // Stands in for a user or site that has no charges. It is static because the rows keep pointers;
  // those into the maps hold as long as the report is not changed.
  static const ClassSplit kNone{};
  std::vector<Tables::ClassRow> users;
  // Added up from the users of the report, so the total line fits the rows shown even if the
  // charges should hold other names.
  ClassSplit total{};
  for (const UserReport& u : r.users) {
    // The flag is part of the key: the user with a null name and one whose name is empty text are
    // two users.
    const auto it = z.users.find({u.nullName, u.name});
    const ClassSplit& split = it == z.users.end() ? kNone : it->second;
    users.emplace_back(userLabel(u.name, u.nullName), &split);
    for (int c = 0; c < ClassColumns; ++c) {
      ClassCharge& sum = total[size_t(c)];
      sum.sent += split[size_t(c)].sent;
      sum.recvd += split[size_t(c)].recvd;
      sum.connectMs += split[size_t(c)].connectMs;
      sum.fee += split[size_t(c)].fee;
    }
  }
  std::vector<Tables::ClassRow> sites;
  for (const SiteCounts& s : r.sites) {
    const auto it = z.sites.find(s.host);
    sites.emplace_back(s.host, it == z.sites.end() ? &kNone : &it->second);
  }
  out += "<section id=\"classes\"><h2>按地址类别的流量与费用（与账单相同的计费）</h2>";
  if (z.notFound > 0) {
    out += "<p class=\"note\">";
    appendInt(out, z.notFound);
    out += "条记录的地址不在任何地址分段中，和账单一样未计费。</p>";
  }
  out += "<h3>每个用户</h3>";
  t.classes("t-user-classes", QStringLiteral("用户"), users, other, &total);
  out += "<h3>流量最多的站点</h3>";
  // No total line here.
  t.classes("t-site-classes", QStringLiteral("站点"), sites, other, nullptr);
  out += "</section>\n";
}

QString tile(const QString& key, const QString& value, const QString& hint = {},
             bool warn = false) {
  // The markers are filled from the lowest number up, so the order of the calls counts. The hint
  // is escaped here, but key and value go in as they are and must be ready for HTML.
  return QStringLiteral(
             "<div class=\"tile%1\"%2><div class=\"k\">%3</div><div class=\"v\">%4</div></div>")
      .arg(warn ? QStringLiteral(" warn") : QString())
      .arg(hint.isEmpty() ? QString() : QStringLiteral(" title=\"") + htmlEscape(hint) + '"')
      .arg(key, value);
}

// The result is escaped already and is put into the page as it stands; escaping it again would
// show the entities as text.
QString periodText(const PeriodTexts& p) {
  return htmlEscape(p[PeriodTexts::StartDate].trimmed() + ' ' +
                    p[PeriodTexts::StartTime].trimmed()) +
         QStringLiteral(" 至 ") +
         htmlEscape(p[PeriodTexts::EndDate].trimmed() + ' ' + p[PeriodTexts::EndTime].trimmed());
}

QString hourLabel(int h) { return QStringLiteral("%1:00").arg(h); }

QJsonArray toJson(const QStringList& l) { return QJsonArray::fromStringList(l); }

// The names of the members are those the script reads, such as data.days.bytes. Labels and values
// are matched by position, so each loop must add one of both. Numbers go in as doubles, which hold
// whole numbers exactly up to 2 to the power 53.
QByteArray chartData(const TrafficReport& r) {
  QJsonObject o;
  QStringList dayLabels;
  QJsonArray dayBytes;
  for (const DayCounts& d : r.days) {
    dayLabels << dayText(d.day);
    dayBytes.append(double(d.c.bytes()));
  }
  o[QStringLiteral("days")] = QJsonObject{{QStringLiteral("labels"), toJson(dayLabels)},
                                          {QStringLiteral("bytes"), dayBytes}};
  QStringList hourLabels;
  QJsonArray hourBytes, hourRequests;
  for (int h = 0; h < 24; ++h) {
    hourLabels << hourLabel(h);
    hourBytes.append(double(r.hours[size_t(h)].bytes()));
    hourRequests.append(double(r.hours[size_t(h)].requests));
  }
  o[QStringLiteral("hours")] = QJsonObject{{QStringLiteral("labels"), toJson(hourLabels)},
                                           {QStringLiteral("bytes"), hourBytes},
                                           {QStringLiteral("requests"), hourRequests}};
  QStringList userLabels;
  QJsonArray userBytes;
  // The first 15 in the report's order, which is not sorted here. The tables list more than the
  // chart does.
  for (size_t i = 0; i < r.users.size() && i < 15; ++i) {
    userLabels << userLabel(r.users[i].name, r.users[i].nullName);
    userBytes.append(double(r.users[i].traffic.bytes()));
  }
  o[QStringLiteral("users")] = QJsonObject{{QStringLiteral("labels"), toJson(userLabels)},
                                           {QStringLiteral("bytes"), userBytes}};
  QStringList siteLabels;
  QJsonArray siteBytes;
  for (size_t i = 0; i < r.sites.size() && i < 15; ++i) {
    siteLabels << r.sites[i].host;
    siteBytes.append(double(r.sites[i].c.bytes()));
  }
  o[QStringLiteral("sites")] = QJsonObject{{QStringLiteral("labels"), toJson(siteLabels)},
                                           {QStringLiteral("bytes"), siteBytes}};
  // In compact JSON these characters can stand only inside strings, and JSON.parse turns the
  // escapes back, so a label reads in the chart as it did in the log. No HTML escaping is done for
  // labels: the browser does not decode entities in a script block.
  QByteArray json = QJsonDocument(o).toJson(QJsonDocument::Compact);
  // Inside <script> only "</script" could end the block: no < or > at all.
  json.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026");
  return json;
}

QByteArray inlineScript(QByteArray js) {
  // The library holds no "</script"; should a later version, it must not
  // end the block early.
  js.replace("</script", "<\\/script");
  // Within a JavaScript string, <\/script means the same as </script, so the replacement does not
  // change such a text.
  return js;
}

}  // namespace

// Quotes of both kinds are replaced, so the result fits between tags and inside a quoted
// attribute. It is not meant to be applied twice: a<b becomes a&lt;b, and a second pass would give
// a&amp;lt;b.
QString htmlEscape(const QString& text) {
  QString out;
  out.reserve(text.size() + 8);
  // One pass over the characters of the input, so the & of an entity just written is not looked at
  // again. appendEscaped does the same on UTF-8 bytes; a change in one needs the same in the
  // other.
  for (const QChar c : text) {
    switch (c.unicode()) {
      case '&':
        out += QStringLiteral("&amp;");
        break;
      case '<':
        out += QStringLiteral("&lt;");
        break;
      case '>':
        out += QStringLiteral("&gt;");
        break;
      case '"':
        out += QStringLiteral("&quot;");
        break;
      case '\'':
        out += QStringLiteral("&#39;");
        break;
      default:
        // Control characters from a log line would only garble the page.
        out += (c.unicode() < 0x20 && c != '\t') || c.unicode() == 0x7f ? QChar(0xfffd) : c;
    }
  }
  return out;
}

QByteArray trafficHtml(const TrafficReport& r) {
  QString h;
  const QString period = periodText(r.period);
  // The title is escaped here once and then used in both the title element and the heading.
  const QString title = r.title.isEmpty() ? QStringLiteral("流量报告")
                                          : htmlEscape(r.title) + QStringLiteral(" · 流量报告");
  h += QStringLiteral("<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n");
  // The policy lets the page load nothing from elsewhere: scripts and styles must stand in the
  // page, and images must be data URLs. Something added later that refers to another file would be
  // blocked by the browser.
  h += QStringLiteral(
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:\">\n");
  h += QStringLiteral("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n");
  // Both texts go into one call of arg, which fills the markers in a single pass, so a %2 inside
  // the title stays as it is. The style is appended apart from that.
  h += QStringLiteral("<title>%1 %2</title>\n<style>").arg(title, period);
  h += QString::fromUtf8(kStyle);
  h += QStringLiteral(
           "</style>\n</head>\n<body>\n<header><h1>%1</h1><p>统计期间：%2（以请求结束的时刻为准）</"
           "p></header>\n<main>\n")
           .arg(title, period);
  if (!r.billedPeriod) {
    h += QStringLiteral(
        "<p class=\"note\" "
        "id=\"not-billed\">此期间不是上次计费的期间：费用未列出，接收、发送和连接时间按日志计算。</"
        "p>\n");
  }
  if (r.skipped > 0) {
    h +=
        QStringLiteral("<p class=\"note\">期间内有%1条记录无法读取，未统计。</p>\n").arg(r.skipped);
  }
  // The figure is the upper bound of bytes among the sites dropped, so a reader can tell which
  // sites may be absent from the list.
  if (r.sitesPruned) {
    h += QStringLiteral(
             "<p "
             "class=\"note\">站点太多，流量不超过%1的小站点未逐个保留；排行和合计仍包括全部流量。</"
             "p>\n")
             .arg(readableBytes(r.prunedBytesMax));
  }

  h += QStringLiteral("<div class=\"tiles\" id=\"tiles\">");
  h += tile(QStringLiteral("请求数"), groupedNumber(r.total.requests));
  // The tile is coloured as a warning as soon as one request was denied.
  h += tile(QStringLiteral("被拒绝"), groupedNumber(r.total.denied),
            QStringLiteral("代理拒绝的请求，不计费"), r.total.denied > 0);
  h += tile(QStringLiteral("用户"), groupedNumber(qint64(r.users.size())));
  h += tile(QStringLiteral("站点"), groupedNumber(r.distinctSites));
  h += tile(QStringLiteral("接收"), readableBytes(r.total.recvd),
            groupedNumber(r.total.recvd) + QStringLiteral(" 字节"));
  h += tile(QStringLiteral("发送"), readableBytes(r.total.sent),
            groupedNumber(r.total.sent) + QStringLiteral(" 字节"));
  h += tile(QStringLiteral("连接时间"), hoursMinutesSeconds(r.total.connectMs),
            QStringLiteral("小时:分钟:秒"));
  // As in the user table, the whole fee of the bill is shown and the fee with two decimals is the
  // hint.
  h += tile(QStringLiteral("费用合计"),
            r.billedPeriod ? groupedNumber(r.billFee) : QStringLiteral("—"),
            r.billedPeriod ? QString::number(r.fee, 'f', 2) : QStringLiteral("此期间未计费"));
  h += QStringLiteral("</div>\n");

  // The script finds each canvas by its id, which must match there. If one is absent, its chart is
  // skipped and the others are still drawn.
  h += QStringLiteral(
      "<div class=\"charts\">"
      "<figure><figcaption>每日流量</figcaption><div class=\"chart\"><canvas id=\"chart-days\" "
      "role=\"img\" aria-label=\"每日流量\"></canvas></div></figure>"
      "<figure><figcaption>时段分布（流量与请求数）</figcaption><div class=\"chart\"><canvas "
      "id=\"chart-hours\" role=\"img\" aria-label=\"时段分布\"></canvas></div></figure>"
      "<figure><figcaption>流量最多的用户</figcaption><div class=\"chart\"><canvas "
      "id=\"chart-users\" role=\"img\" aria-label=\"流量最多的用户\"></canvas></div></figure>"
      "<figure><figcaption>流量最多的站点</figcaption><div class=\"chart\"><canvas "
      "id=\"chart-sites\" role=\"img\" aria-label=\"流量最多的站点\"></canvas></div></figure>"
      "</div>\n");

  // From here on the page grows as UTF-8 bytes, which saves turning the thousands of cells into
  // QString and back. Tables refers to out, so nothing may move or replace it while t is in use.
  QByteArray out = h.toUtf8();
  h.clear();
  Tables t(out);
  out += "<section><h2>用户</h2>";
  t.users(r);
  out += "</section>\n<section><h2>站点（按流量前";
  appendInt(out, qint64(r.sites.size()));
  out += "名）</h2>";
  t.sites(r);
  out += "</section>\n";
  // The section is left out when the report has no charges by zone class.
  if (r.zones) classSections(t, out, r);
  out += "<div class=\"pair\"><section><h2>每日</h2>";
  t.days(r.days, r.total, "t-days");
  out += "</section><section><h2>时段（按请求结束的小时）</h2>";
  t.hours(r.hours, r.total, "t-hours");
  out += "</section></div>\n<section><h2>被拒绝的请求</h2><div class=\"pair\"><div><h3>按用户</h3>";
  t.named(r.deniedUsers, QStringLiteral("用户"), "t-denied-users");
  out += "</div><div><h3>按站点</h3>";
  t.named(r.deniedSites, QStringLiteral("站点"), "t-denied-sites");
  out += "</div></div></section>\n<section><h2>每个用户的站点、日期和时段</h2>";
  // Most of the page: written in a few parts side by side, put together in
  // order.
  {
    const size_t n = r.users.size();
    // Fewer than 64 users are not worth a thread. hardware_concurrency may answer 0 when it does
    // not know, which the clamp turns into 1; more than 4 parts are not made.
    const size_t parts = n < 64 ? 1 : std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
    std::vector<std::future<QByteArray>> later;
    // Part 0 is left for this thread. The bounds meet without a gap or overlap: 70 users in 4
    // parts give 0–17, 17–35, 35–52 and 52–70, each range without its end.
    for (size_t p = 1; p < parts; ++p) {
      // Each thread writes to its own bytes with its own Tables, and with them its own caches; the
      // report is shared but only read. It is captured by reference, which holds because the
      // futures are waited for in this block, even when an exception leaves it early.
      later.push_back(std::async(std::launch::async, [&r, n, parts, p] {
        QByteArray part;
        Tables(part).userDetails(r, n * p / parts, n * (p + 1) / parts);
        return part;
      }));
    }
    // Must be done before the other parts are appended, as it writes to out directly and holds the
    // first users.
    t.userDetails(r, 0, n / parts);
    // get waits for its part, and going through the futures in the order they were started keeps
    // the users in order whichever thread ends first. An exception from a thread comes out here.
    for (auto& f : later) out += f.get();
  }
  out += "</section>\n";
  out +=
      QStringLiteral("</main>\n<footer>qiv 生成于 %1 · 图表：Chart.js 4.4.9（MIT 许可）</footer>\n")
          .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
          .toUtf8();
  // A block of this type is not run by the browser; the script finds it by its id and parses it.
  // It has to stand before the script, which runs as soon as it is reached.
  out += "<script type=\"application/json\" id=\"qiv-data\">";
  out += chartData(r);
  out += "</script>\n<script>\n/*\n";
  // The licence goes into a JavaScript comment, so its text must not hold the two characters that
  // end one.
  out += chartJsLicence();
  out += "\n*/\n";
  // The library comes before the page's script, which looks for Chart when it runs. Without it the
  // tables can still be sorted, as that is set up before the look.
  out += inlineScript(chartJsSource());
  out += "\n</script>\n<script>";
  out += kScript;
  out += "</script>\n</body>\n</html>\n";
  return out;
}

// error is set only on failure and must then point to a string. The page is complete in memory
// before saving starts.
bool writeTrafficHtml(const TrafficReport& report, const QString& path, QString* error) {
  QString why;
  const WholeFile saved = saveWholeFile(path, trafficHtml(report), &why);
  if (saved == WholeFile::Saved) return true;
  *error = path + QStringLiteral(": ") + (saved == WholeFile::Cut ? cutShortText() : why);
  return false;
}

}  // namespace qiv::traffic
