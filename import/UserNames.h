#pragma once

#include <map>
#include <string>
#include <string_view>

namespace qiv {

// User names as they may be stored and printed: Squid's %XX escapes decoded
// where the name they stand for is a plain one, any raw unsafe byte escaped,
// and, as chosen, the realm stripped and the letters lowered.
class UserNames {
 public:
  UserNames(bool stripRealm, bool lower) : stripRealm_(stripRealm), lower_(lower) {}

  // The name a logged field stands for; `encoded` when the log format
  // %-encodes the field. The result points into `logged` or into this object
  // and holds until the next call.
  std::string_view clean(std::string_view logged, bool encoded);

 private:
  // Encoded user names and what they were stored as.
  static constexpr size_t kKnownNames = 4096;
  std::map<std::string, std::string, std::less<>> names_;
  std::string user_;
  bool stripRealm_;
  bool lower_;
};

}  // namespace qiv
