// libFuzzer target: arbitrary bytes as default.ini, through the reader and the
// key handlers into a real database and settings file in a temporary folder.
#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

#include "config/Init.h"
#include "store/Prompter.h"
#include "store/Settings.h"

namespace {

// Shows nothing; the run must not ask anything of the operator.
class SilentPrompter final : public qiv::Prompter {
 public:
  void message(const QString&, const QString&, Icon) override {}
  int choose(const QString&, const QString&, Icon, const QStringList&) override { std::abort(); }
  bool askYesNo(const QString&, const QString&, Icon) override { std::abort(); }
  std::optional<QString> input(const QString&, const QString&, const QString&) override {
    std::abort();
  }
  void beep() override {}
  void setBusy(bool) override {}
};

QTemporaryDir* folder = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  folder = new QTemporaryDir;
  if (!folder->isValid()) std::abort();
  qputenv("XDG_DATA_HOME", (folder->path() + "/data").toUtf8());
  qputenv("XDG_CONFIG_HOME", (folder->path() + "/config").toUtf8());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString ini = folder->path() + "/default.ini";
  {
    QFile f(ini);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    f.write(reinterpret_cast<const char*>(data), qint64(size));
  }
  // Each input starts from no settings, so that runs do not pile up keys.
  QFile::remove(qiv::settingsFor(QStringLiteral("qiv")).filePath());
  SilentPrompter prompter;
  qiv::init(prompter, {folder->path() + "/qiv.db", ini});
  return 0;
}
