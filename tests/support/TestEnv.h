#pragma once

#include <QString>
#include <QTemporaryDir>

namespace qiv::test {

// A throw-away data, settings and state folder for one test: sets
// XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_STATE_HOME for the process and
// restores them after.
class TestEnv {
 public:
  TestEnv();
  ~TestEnv();
  TestEnv(const TestEnv&) = delete;
  TestEnv& operator=(const TestEnv&) = delete;

  QString root() const { return dir_.path(); }
  QString dataDir() const;       // .../qiv, created
  QString databasePath() const;  // .../qiv/qiv.db (not created)
  QString configFilePath() const;
  QString stateDir() const;  // .../qiv, created: the mail log and message files

  // Writes a file; text is converted to code page 936.
  static void writeCp936(const QString& path, const QString& text);
  static void writeBytes(const QString& path, const QByteArray& bytes);

 private:
  QTemporaryDir dir_;
  QByteArray oldData_, oldConfig_, oldState_;
};

}  // namespace qiv::test
