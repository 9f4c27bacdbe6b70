#include "keyloom/input_simulator.h"
#include "keyloom/xtest_keyboard_backend.h"

namespace keyloom {

InputSimulator new_input_simulator() {
  return new_input_simulator(std::make_unique<XTestKeyboardBackend>(std::string()));
}

SharedInputSimulator& process_input_simulator() {
  static SharedInputSimulator shared([] { return new_input_simulator(); });
  return shared;
}

}  // namespace keyloom
