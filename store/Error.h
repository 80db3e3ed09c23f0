#pragma once

#include <QString>
#include <exception>
#include <string>

namespace qiv {

// Every error that stops an action and is told to a person: the database,
// the settings, the configuration, a billing run, the dispatch, the log
// store. A window handler or qivctl's main catches it once, shows message()
// under caption(), or prints line().
class Error : public std::exception {
 public:
  explicit Error(QString message, QString caption = QStringLiteral("错误"));

  // The text a person sees, in a message box or after the caption on stderr.
  const QString& message() const { return message_; }
  const QString& caption() const { return caption_; }
  // The message as qivctl prints it on one line: "错误: " and the message,
  // or the message alone where it already starts with the caption.
  virtual QString line() const;
  // The exit status qivctl ends with: 1, or 4 for trouble with the database.
  virtual int exitStatus() const { return 1; }
  const char* what() const noexcept override { return utf8_.c_str(); }

 protected:
  void setMessage(QString message);

 private:
  QString message_;
  QString caption_;
  std::string utf8_;
};

}  // namespace qiv
