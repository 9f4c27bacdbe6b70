// A session bundle with one 800 x 400 display at (100, 50), drawn at scale 1 at the origin of a
// canvas of its size, and the input messages the stand-in core received from it since the bundle was made.
#pragma once

#include <QJsonObject>

#include "generated_bridge/reply_ports.h"
#include "models/input_model.h"
#include "models/model/canvas_model.h"
#include "session_fixture.h"

namespace kestrine::ui::model::testing {

class InputCallsTest : public SessionModelTest {
 protected:
  FFI& inputBundle(utils::UiClock* clock = nullptr) {
    FfiEnv e = env();
    if (clock != nullptr) e.clock = clock;
    FFI& b = bundle(std::nullopt, std::move(e));
    b.ffiModel().rect = QRectF(100, 50, 800, 400);
    placeCanvas(b, QSize(800, 400));
    drainEvents();
    idlePorts_ = bridge::ReplyPortTable::global().openPorts();  // the bundle's own stay open
    logStart_ = callLog().size();
    return b;
  }
  void resetLog() { logStart_ = callLog().size(); }

  // Every mouse and pointer message in order: "mouse <msg>", "pointer <msg>", and the HID key
  // calls as "key <character> <usage> down|up".
  QStringList sent() {
    processUntil([this] { return bridge::ReplyPortTable::global().openPorts() <= idlePorts_; });
    QStringList out;
    for (const QJsonObject& l : newCalls()) {
      const QString call = l.value(QStringLiteral("call")).toString();
      const QJsonObject args = l.value(QStringLiteral("args")).toObject();
      if (call == QLatin1String("session_send_mouse")) {
        out << QStringLiteral("mouse ") + args.value(QStringLiteral("msg")).toString();
      } else if (call == QLatin1String("session_send_pointer")) {
        out << QStringLiteral("pointer ") + args.value(QStringLiteral("msg")).toString();
      } else if (call == QLatin1String("session_handle_ovrin_key_event")) {
        out << QStringLiteral("key %1 %2 %3")
                   .arg(args.value(QStringLiteral("character")).toString())
                   .arg(args.value(QStringLiteral("usbHid")).toInt())
                   .arg(args.value(QStringLiteral("downOrUp")).toBool() ? "down" : "up");
      }
    }
    resetLog();
    return out;
  }
  size_t idlePorts_ = 0;
  static std::string lines(const QStringList& l) { return l.join(QLatin1Char('\n')).toStdString(); }
};

}  // namespace kestrine::ui::model::testing
