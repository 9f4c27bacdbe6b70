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

  friend bool operator==(const CursorShape&, const CursorShape&) = default;
};

class EventToUI {
 public:
  enum class Kind { Event = 0, Rgba = 1, Texture = 2, Cursor = 3 };

  struct Event {
    QString field0;  // one JSON object
    friend bool operator==(const Event&, const Event&) = default;
  };
  struct Rgba {
    uint64_t field0 = 0;  // display index
    friend bool operator==(const Rgba&, const Rgba&) = default;
  };
  struct Texture {
    uint64_t field0 = 0;  // display index
    bool field1 = false;  // rendered through a GPU texture
    friend bool operator==(const Texture&, const Texture&) = default;
  };
  struct Cursor {
    QString id;
    int32_t hotx = 0;
    int32_t hoty = 0;
    int32_t width = 0;
    int32_t height = 0;
    TypedList colors;
    friend bool operator==(const Cursor&, const Cursor&) = default;
  };

  EventToUI(Event v) : v_(std::move(v)) {}
  EventToUI(Rgba v) : v_(v) {}
  EventToUI(Texture v) : v_(v) {}
  EventToUI(Cursor v) : v_(std::move(v)) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  const Event* event() const { return std::get_if<Event>(&v_); }
  const Rgba* rgba() const { return std::get_if<Rgba>(&v_); }
  const Texture* texture() const { return std::get_if<Texture>(&v_); }
  const Cursor* cursor() const { return std::get_if<Cursor>(&v_); }

  // "EventToUI.rgba(field0: 1)", "EventToUI.cursor(id: a, hotx: 1, ...)"
  QString toString() const;

  friend bool operator==(const EventToUI& a, const EventToUI& b) { return a.v_ == b.v_; }

 private:
  std::variant<Event, Rgba, Texture, Cursor> v_;
};

size_t qHash(const EventToUI& item, size_t seed = 0);

}  // namespace kestrine::bridge
