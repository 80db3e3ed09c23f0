#pragma once

#include <QString>
#include <array>
#include <string_view>
#include <vector>

namespace qiv {

// A Squid logformat definition over the fields that the importer knows: those
// of the native format plus the request size %>st. A line is split into the
// texts of these fields, without copying.
class SquidFormat {
 public:
  enum Field {
    Seconds,      // %ts
    Millis,       // %tu
    Elapsed,      // %tr
    ClientAddr,   // %>a
    Status,       // %Ss
    HttpStatus,   // %>Hs
    ReplySize,    // %<st: bytes the client received
    RequestSize,  // %>st: bytes the client sent
    Method,       // %rm
    Url,          // %ru
    User,         // %un
    Hierarchy,    // %Sh
    ServerAddr,   // %<a
    MimeType,     // %mt
    FieldCount
  };
  using Values = std::array<std::string_view, FieldCount>;

  // The native format: %ts.%03tu %6tr %>a %Ss/%03>Hs %<st %rm %ru %[un %Sh/%<a %mt
  static SquidFormat native();
  // Compiles a definition, optionally with its leading "logformat NAME".
  // On failure returns false and sets *error.
  static bool compile(const QString& definition, SquidFormat* out, QString* error);

  bool has(Field f) const { return present_[f]; }
  // Squid %-encodes unsafe characters of fields written with the [ or # flag.
  bool percentEncoded(Field f) const { return encoded_[f]; }
  bool quoted(Field f) const { return quoted_[f]; }

  // Splits a line; fields the format lacks stay empty. False when the line
  // does not follow the format. Text after the last field is ignored (Squid
  // appends headers there with log_mime_hdrs).
  bool split(std::string_view line, Values* values) const;

 private:
  struct Element {
    enum Kind { Space, Literal, Value } kind;
    std::string literal;  // Literal
    Field field;          // Value
  };
  std::vector<Element> elements_;
  std::array<bool, FieldCount> present_{};
  std::array<bool, FieldCount> encoded_{};
  std::array<bool, FieldCount> quoted_{};
};

}  // namespace qiv
