#pragma once

#include <QObject>
#include <QString>
#include <QtGlobal>

namespace qiv::test {

// The widget of a window with this object name, found as a person finds it on
// screen; the test stops when the window has none of that name and type.
template <class T>
T* child(const QObject& window, const char* name) {
  T* c = window.findChild<T*>(QString::fromLatin1(name));
  if (!c)
    qFatal("%s has no %s named %s", window.metaObject()->className(),
           T::staticMetaObject.className(), name);
  return c;
}
template <class T>
T* child(const QObject* window, const char* name) {
  return child<T>(*window, name);
}

}  // namespace qiv::test
