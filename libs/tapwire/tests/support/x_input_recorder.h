#pragma once
// An X client with one focused window at the top left of the screen that records the input
// events reaching it. Auto-repeat is turned off on the server, so a held key sends one press.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tapwire/x11_connection.h"

namespace tapwire_test {

struct XInputRecord {
  enum class Kind { key_down, key_up, button_down, button_up, motion };
  Kind kind;
  unsigned code = 0;  // X keycode or button number
  int x = 0;          // window coordinates
  int y = 0;
};

class XInputRecorder {
 public:
  static constexpr int kWidth = 400;
  static constexpr int kHeight = 300;

  // Nothing when the display cannot be opened.
  static std::unique_ptr<XInputRecorder> open(const std::string& display);
  ~XInputRecorder();

  // Reads events until `count` key and button events have been recorded in total or the time
  // is up; gives every record, pointer motions included.
  std::vector<XInputRecord> wait_for(size_t count, std::chrono::milliseconds timeout);
  bool key_is_down(uint8_t x_keycode);

 private:
  XInputRecorder(std::unique_ptr<tapwire::x11::Connection> connection, unsigned long window)
      : connection_(std::move(connection)), display_(connection_->display()), window_(window) {}
  void drain();
  std::unique_ptr<tapwire::x11::Connection> connection_;
  _XDisplay* display_;
  unsigned long window_;
  std::vector<XInputRecord> records_;
};

}  // namespace tapwire_test
