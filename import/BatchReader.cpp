/*
 * Converts log lines into batches, carrying the line number, the offset and one line read ahead
 * from call to call. Each turn converts the line in hand, records its outcome and then fetches the
 * next, so a batch's end position covers just the lines it has counted.
 */
#include "import/BatchReader.h"

#include "import/LogReader.h"
#include "import/SquidConverter.h"
#include "import/SquidLine.h"

namespace qiv {

std::unique_ptr<LineBatch> BatchReader::next(int64_t lines, size_t bytes) {
  using Outcome = SquidConverter::Outcome;
  auto b = std::make_unique<LineBatch>();
  b->firstLine = lineNo_ + 1;
  b->endLines = lineNo_;
  b->endOffset = offset_;
  ProxyRow row;
  while (have_) {
    const int64_t before = b->endOffset;
    ++lineNo_;
    const char* why = nullptr;
    const bool overlong = in_.overlong();
    const Outcome o = overlong ? Outcome::Malformed : converter_.convert(line_, &row, &why);
    if (o == Outcome::Malformed && !overlong) {
      b->wrongFormat = SquidLine::unreadableLog(line_, lineNo_);
      if (!b->wrongFormat.isEmpty()) {
        // The line that shows the wrong format is not counted: linesRead, endLines and endOffset
        // stay as they were before it.
        b->endOffset = before;
        b->last = true;
        return b;
      }
    }
    ++b->linesRead;
    switch (o) {
      case Outcome::Row:
        b->add(row);
        break;
      case Outcome::Malformed: {
        const std::string_view kept = line_.substr(0, kKeptText);
        LineBatch::Rejected x;
        x.line = lineNo_;
        x.why = why ? why : "line too long";
        x.textLen = uint32_t(kept.size());
        x.text = b->keep(kept);
        b->rejected.push_back(x);
        break;
      }
      case Outcome::NoServerAddress:
        ++b->noServerAddress;
        break;
      case Outcome::CacheHit:
        ++b->cacheHits;
        break;
      case Outcome::ParentSkipped:
        ++b->parentSkipped;
        break;
      case Outcome::NotAddress:
        ++b->notAddress;
        break;
    }
    // An overlong line was not converted: what the converter holds is the
    // line before's.
    if (!overlong && !converter_.lastParent().empty()) {
      if (b->parent++ == 0) b->parentExample = std::string(converter_.lastParent());
    }
    // Taken before the next line is fetched, since that line belongs to a later turn or batch.
    b->endOffset = in_.position();
    b->endLines = lineNo_;
    have_ = in_.next(&line_);
    // Tested after a line is added, so even a limit of 0 lines takes one, and the kept text can
    // pass bytes by what the last line added.
    if (b->linesRead >= lines || b->arena.size() > bytes) break;
  }
  // Thanks to the line read ahead, a log of 10 lines read 5 at a time ends with its second batch,
  // not with an empty third.
  if (!have_) {
    b->last = true;
    if (in_.failed()) {
      b->error = in_.error();
    } else {
      b->partial = in_.partial();
    }
  }
  offset_ = b->endOffset;
  return b;
}

}  // namespace qiv
