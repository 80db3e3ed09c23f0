#pragma once

namespace qiv::test {

// An expression that is 1 when the map of the log (store/LogMap.h) goes up
// to the last row of proxy and holds every imported row (Denied 0) in the
// entry of its minute.
inline constexpr const char* kEveryRowPlaced =
    "(SELECT MappedTo = (SELECT max(rowid) FROM proxy) AND NOT EXISTS (SELECT 1 FROM proxy p"
    " WHERE p.Denied IS 0 AND NOT EXISTS (SELECT 1 FROM proxy_minutes m WHERE m.logdate ="
    " p.logdate AND m.minute = substr(p.logtime, 1, 5) AND p.rowid BETWEEN m.First AND m.Last))"
    " FROM proxy_mapped)";

}  // namespace qiv::test
