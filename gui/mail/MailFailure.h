#pragma once

#include <QString>

namespace qiv {

// Why a message did not go, said in Chinese for the operator, from the
// sender's own words (libcurl's and the server's, mostly English).
QString mailFailureInChinese(const QString& reason);

// The whole text for a box: the Chinese reason, then the sender's words.
QString mailFailureText(const QString& reason);

}  // namespace qiv
