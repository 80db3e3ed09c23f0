/*
 * Gives a test its own XDG folders by swapping three environment variables for as long as the
 * object lives, and writes fixture files. The path getters ask the program's own paths functions,
 * so they follow those variables.
 */
#include "tests/support/TestEnv.h"

#include <QFile>
#include <QTest>

#include "store/Codepage.h"
#include "store/Paths.h"

namespace qiv::test {

TestEnv::TestEnv()
    : oldData_(qgetenv("XDG_DATA_HOME")),
      oldConfig_(qgetenv("XDG_CONFIG_HOME")),
      oldState_(qgetenv("XDG_STATE_HOME")) {
  // The old values were saved in the initializer list, before these lines overwrite them.
  qputenv("XDG_DATA_HOME", (dir_.path() + "/data").toUtf8());
  qputenv("XDG_CONFIG_HOME", (dir_.path() + "/config").toUtf8());
  qputenv("XDG_STATE_HOME", (dir_.path() + "/state").toUtf8());
}

TestEnv::~TestEnv() {
  qputenv("XDG_DATA_HOME", oldData_);
  qputenv("XDG_CONFIG_HOME", oldConfig_);
  qputenv("XDG_STATE_HOME", oldState_);
}

QString TestEnv::stateDir() const { return paths::stateDir(); }

QString TestEnv::dataDir() const { return paths::dataDir(); }

QString TestEnv::databasePath() const { return paths::databasePath(); }

QString TestEnv::configFilePath() const { return paths::configFilePath(); }

void TestEnv::writeCp936(const QString& path, const QString& text) {
  const auto bytes = toCp936(text);
  // QVERIFY2 returns from this function on failure, so the empty optional is not dereferenced
  // below.
  QVERIFY2(bytes.has_value(), "text not representable in code page 936");
  writeBytes(path, *bytes);
}

void TestEnv::writeBytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
  f.write(bytes);
}

}  // namespace qiv::test
