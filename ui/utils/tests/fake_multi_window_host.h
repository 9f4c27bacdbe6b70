// A multi-window plug-in that answers at once from a table and writes every call and window
// operation to a log, for checking what the window manager asks of the other windows.
#pragma once

#include <QJsonDocument>
#include <QSet>
#include <QStringList>

#include <map>
#include <utility>

#include "utils/session_windows.h"

namespace kestrine::ui::testing {

class FakeMultiWindowHost final : public IMultiWindowHost {
 public:
  explicit FakeMultiWindowHost(int self = kMainWindowId) : self_(self) {}

  int windowId() const override { return self_; }
  QCoro::Task<int> createWindow(QString arguments) override {
    const int id = nextId++;
    log << QStringLiteral("create %1 %2").arg(id).arg(arguments);
    windows << id;
    co_return id;
  }
  QCoro::Task<QVariant> invokeMethod(int target, QString method, QVariant argument) override {
    log << QStringLiteral("call %1 %2 %3").arg(target).arg(method, text(argument));
    if (gone.contains(target)) throw MultiWindowError("no window " + std::to_string(target));
    co_return answers.count({target, method}) ? answers.at({target, method}) : QVariant();
  }
  void setMethodHandler(MethodHandler h) override { handler = std::move(h); }
  QList<int> subWindowIds() override {
    if (failList) throw MultiWindowError("the plug-in cannot list its windows");
    return windows;
  }
  void show(int id) override { op(id, "show"); }
  void hide(int id) override { op(id, "hide"); }
  void close(int id) override {
    op(id, "close");
    if (failClose.contains(id)) throw MultiWindowError("close failed");
    gone.insert(id);
  }
  void focus(int id) override { op(id, "focus"); }
  void center(int id) override { op(id, "center"); }
  void setFrame(int id, const Rect& f) override {
    op(id, QStringLiteral("frame %1,%2 %3x%4").arg(f.left).arg(f.top).arg(f.width()).arg(f.height()));
    frames[id] = f;
  }
  std::optional<Rect> frame(int id) override {
    return frames.count(id) ? std::optional<Rect>(frames.at(id)) : std::nullopt;
  }
  void setTitle(int id, const QString& title) override { op(id, QStringLiteral("title ") + title); }
  void setPreventClose(int id, bool on) override { op(id, QStringLiteral("prevent-close %1").arg(on)); }
  bool isMaximized(int) override { return false; }
  void maximize(int id) override { op(id, "maximize"); }
  bool isFullscreen(int) override { return false; }
  void setFullscreen(int id, bool on) override { op(id, QStringLiteral("fullscreen %1").arg(on)); }

  static QString text(const QVariant& v) {
    if (v.isNull()) return QStringLiteral("null");
    if (v.typeId() == QMetaType::QVariantMap) {
      return QString::fromUtf8(QJsonDocument::fromVariant(v).toJson(QJsonDocument::Compact));
    }
    return v.toString();
  }

  QStringList log;
  std::map<std::pair<int, QString>, QVariant> answers;
  QSet<int> gone, failClose;
  QList<int> windows;
  std::map<int, Rect> frames;
  MethodHandler handler;
  int nextId = 1;
  bool failList = false;

 private:
  void op(int id, const QString& what) { log << QString::number(id) + QStringLiteral(": ") + what; }
  int self_;
};

}  // namespace kestrine::ui::testing
