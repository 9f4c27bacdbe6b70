// Mouse reports for programs that track the mouse: the report encoder, and the reporter that
// sends a left-button press, every drag movement and its release to a program in button-event or
// any-event tracking, keeping the view from selecting or reporting that press itself meanwhile.
#pragma once

#include <QPointF>
#include <QString>

#include <functional>
#include <optional>

#include "utils/terminal_emulator/terminal_controller.h"
#include "utils/terminal_emulator/terminal_emulator.h"

namespace kestrine::ui::model {

// Parts of a report's button code.
inline constexpr int kTerminalMouseShift = 4;
inline constexpr int kTerminalMouseAlt = 8;
inline constexpr int kTerminalMouseControl = 16;
inline constexpr int kTerminalMouseMotion = 32;
// Coordinates above these go out as char(0).
inline constexpr int kTerminalMouseNormalLimit = 223;
inline constexpr int kTerminalMouseUtf8Limit = 2015;

// char(value + 32), or char(0) when the value is above the limit.
QString _legacyCoordinate(int value, int limit);
// The report of `code` at `cell` (column and line from 0; the report counts from 1).
QString encodeTerminalMouseReport(terminal::MouseEncoding encoding, int code, terminal::CellPosition cell,
                                  bool release = false);
// Shift, Alt and Control as code bits; Command (Meta) adds nothing.
int terminalMouseModifierBits(Qt::KeyboardModifiers modifiers);

// A pointer event as the reporter sees it, in the view's coordinates.
struct TerminalPointerEvent {
  int pointer = 0;
  bool fromMouse = true;
  Qt::MouseButtons buttons;  // held after the event
  QPointF position;
};

// What the reporter uses of the view; a null view is one not built (yet or any more).
class TerminalMouseViewAccess {
 public:
  virtual ~TerminalMouseViewAccess() = default;
  virtual terminal::CellPosition cellAt(QPointF viewPosition) const = 0;
  virtual terminal::TerminalController& controller() const = 0;
};

class TerminalMouseDragReporter {
 public:
  // Runs an action after the component handled the current event.
  using Defer = std::function<void(std::function<void()>)>;
  using ModifierSource = std::function<Qt::KeyboardModifiers()>;

  // Empty `defer`: a queued call. Empty `modifiers`: the keyboard's state now.
  explicit TerminalMouseDragReporter(Defer defer = {}, ModifierSource modifiers = {});
  ~TerminalMouseDragReporter();
  TerminalMouseDragReporter(const TerminalMouseDragReporter&) = delete;
  TerminalMouseDragReporter& operator=(const TerminalMouseDragReporter&) = delete;

  // Whether the reporter took the pointer.
  bool handleDown(const TerminalPointerEvent& event, terminal::ITerminalEmulator& terminal,
                  const TerminalMouseViewAccess* view);
  // Whether the event was the tracked pointer's.
  bool handleMove(const TerminalPointerEvent& event, terminal::ITerminalEmulator& terminal,
                  const TerminalMouseViewAccess* view);
  bool handleEnd(const TerminalPointerEvent& event, terminal::ITerminalEmulator& terminal,
                 const TerminalMouseViewAccess* view);
  void cancel();

  std::optional<int> trackedPointer() const { return trackedPointer_; }
  terminal::TerminalController* controller() const { return controller_; }
  terminal::CellPosition lastReportedPosition() const { return lastReportedPosition_; }
  bool suspendedInput() const { return suspendedInput_; }
  bool buttonHeld() const { return buttonHeld_; }
  bool reportingMotion() const { return reportingMotion_; }

 private:
  static bool tracksDrags(const terminal::ITerminalEmulator& terminal);
  int modifierBits() const;
  terminal::CellPosition cellAt(const TerminalPointerEvent& event, const terminal::ITerminalEmulator& terminal,
                                const TerminalMouseViewAccess& view) const;
  void report(terminal::ITerminalEmulator& terminal, int code, terminal::CellPosition cell, bool release);
  void _finishRelease(const TerminalPointerEvent& event, terminal::ITerminalEmulator& terminal,
                      const TerminalMouseViewAccess& view);
  void clearSelectionLater();

  Defer defer_;
  ModifierSource modifiers_;
  // Deferred steps check it, so none runs on a reporter that is gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  std::optional<int> trackedPointer_;
  terminal::TerminalController* controller_ = nullptr;
  terminal::CellPosition lastReportedPosition_;
  bool suspendedInput_ = false;
  bool buttonHeld_ = false;
  bool reportingMotion_ = false;
};

}  // namespace kestrine::ui::model
