#include "desktop/pages/desktop_setting_page/option_check_box_model.h"

#include "utils/option_helpers.h"
#include "generated_bridge/kestrine_impl.h"
#include "utils/native_model.h"

namespace kestrine::ui::settings {

OptionCheckBoxModel::OptionCheckBoxModel(PlatformFFI& ffi, OptionHelpers& helpers, QString key, Options options,
                                         QObject* parent)
    : QObject(parent), ffi_(ffi), helpers_(helpers), key_(std::move(key)), options_(std::move(options)) {
  const bool v = read();
  value_ = options_.reverse ? !v : v;
  // Asked once for the life of the box, also when the getter and setter store elsewhere.
  fixed_ = helpers_.isOptionFixed(key_);
}

bool OptionCheckBoxModel::read() const {
  if (options_.optGetter) return options_.optGetter();
  if (options_.isServer) return option2bool(key_, ffi_.bind().mainGetOptionSync(key_));
  return option2bool(key_, ffi_.bind().mainGetLocalOption(key_));
}

QCoro::Task<void> OptionCheckBoxModel::change(bool newValue) {
  if (!interactive()) co_return;
  QPointer<OptionCheckBoxModel> self(this);
  const bool stored = options_.reverse ? !newValue : newValue;
  // Copies: the box may go while the write runs.
  const QString key = key_;
  if (options_.optSetter) {
    auto write = options_.optSetter(key, stored);
    co_await std::move(write);
  } else if (options_.isServer) {
    auto write = helpers_.mainSetBoolOption(key, stored);
    co_await std::move(write);
  } else {
    auto write = helpers_.mainSetLocalBoolOption(key, stored);
    co_await std::move(write);
  }
  if (!self) co_return;
  const bool readBack = read();
  const bool show = options_.reverse ? !readBack : readBack;
  if (show != value_) {
    value_ = show;
    emit shownChanged();
  }
  if (options_.update) options_.update(readBack);
}

}  // namespace kestrine::ui::settings
