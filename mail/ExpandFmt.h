#pragma once

#include <QHash>
#include <QString>

#include "store/Settings.h"

namespace qiv {

// The most a bill heading may grow to, in bytes of UTF-8.
constexpr qsizetype kHeadingLimit = qsizetype(1) << 20;

// A heading whose expansion would pass kHeadingLimit. It is a settings error:
// the values of the section "system" are to blame, and every caller already
// reports those.
class HeadingTooLong : public SettingsError {
 public:
  using SettingsError::SettingsError;
};

// The bill heading: the template with every %KEY% replaced by its setting.
// "sdate" and "edate" (any letter case) are the saved billing period; any other
// key is a setting of the section "system", where a value of exactly "\t"
// stands for four spaces and exactly "\n" for a carriage return. A key with no
// setting gives "没找着". An opening "%" without a closing one is kept as text,
// with the rest of the template. Reads the settings store, changes nothing.
// Throws HeadingTooLong, naming the setting `setting` of "system", when the
// result would pass kHeadingLimit; the size is known before it is built.
// extra: values of further keys (any letter case), looked up first; a
// member's own bill names its account's figures so.
QString ExpandFmt(const QString& tmpl, const QString& setting = QStringLiteral("title"),
                  const QHash<QString, QString>& extra = {});

// Until called again with empty texts, "sdate" and "edate" stand for these
// dates in this process instead of the saved period's. The monthly job bills
// a month by strict bounds that lie outside it (the last second of the month
// before, the first instant of the month after); its bills name the month's
// first and last days.
void showPeriodAs(const QString& firstDay, const QString& lastDay);

}  // namespace qiv
