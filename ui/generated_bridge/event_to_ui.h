// Items of a session's stream and the cursor record.
#pragma once

#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <variant>

#include "generated_bridge/core_value.h"

namespace kestrine::bridge {

struct CursorShape {
  int32_t hotx = 0;
  int32_t hoty = 0;
  int32_t width = 0;
  int32_t height = 0;
  TypedList colors;  // unsigned bytes, RGBA
};

class EventToUI {
 public:
  struct Event {
    QString field0;  // one JSON object
  };
  struct Rgba {
    uint64_t field0 = 0;  // display index
  };
  struct Texture {
    uint64_t field0 = 0;  // display index
    bool field1 = false;  // rendered through a GPU texture
  };
  struct Cursor {
    QString id;
    int32_t hotx = 0;
    int32_t hoty = 0;
    int32_t width = 0;
    int32_t height = 0;
    TypedList colors;
  };

  EventToUI(Event v) : v_(std::move(v)) {}
  EventToUI(Rgba v) : v_(v) {}
  EventToUI(Texture v) : v_(v) {}
  EventToUI(Cursor v) : v_(std::move(v)) {}

  const Event* event() const { return std::get_if<Event>(&v_); }
  const Rgba* rgba() const { return std::get_if<Rgba>(&v_); }
  const Texture* texture() const { return std::get_if<Texture>(&v_); }
  const Cursor* cursor() const { return std::get_if<Cursor>(&v_); }

 private:
  std::variant<Event, Rgba, Texture, Cursor> v_;
};

}  // namespace kestrine::bridge
