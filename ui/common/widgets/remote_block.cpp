/*
 * Disables a child widget while a shared flag is true, and refreshes that flag by a timing check
 * whenever the pointer enters the view. Entering calls recheck(), which runs shouldBeBlocked() as
 * a detached coroutine; the flag's changed signal then leads to applyFlag(), which switches the
 * child and the optional mask. Leaving clears the flag. canBeBlocked() answers separately, from
 * permissions and options, whether blocking applies.
 */
#include "common/widgets/remote_block.h"

#include <QApplication>
#include <QEnterEvent>
#include <QPointer>
#include <QVBoxLayout>

#include "utils/option_helpers.h"
#include "generated_bridge/kestrine_impl.h"
#include "utils/native_model.h"

namespace kestrine::ui::utils {

QCoro::Task<bool> canBeBlocked(PlatformFFI& ffi) {
  auto& impl = ffi.bind();
  auto common = impl.mainGetCommon(QStringLiteral("is-remote-modify-enabled-by-control-permissions"));
  const QString byPermissions = co_await std::move(common);
  // The first decisive answer wins: "true" here rules out blocking whatever the options say, and a
  // value other than "true" or "false" falls through to access-mode, then to the single option.
  if (byPermissions == QLatin1String("true")) co_return false;
  if (byPermissions == QLatin1String("false")) co_return true;
  auto accessRead = impl.mainGetOption(QStringLiteral("access-mode"));
  const QString access = co_await std::move(accessRead);
  if (access == QLatin1String("view")) co_return true;
  if (access == QLatin1String("full")) co_return false;
  const QString key = QStringLiteral("allow-remote-config-modification");
  auto allowRead = impl.mainGetOption(key);
  const QString allow = co_await std::move(allowRead);
  co_return !option2bool(key, allow);
}

namespace {
int remoteBlockChecks = 0;

// Counts a check from its start to its end, however it ends.
struct RemoteBlockCheckCount {
  RemoteBlockCheckCount() { ++remoteBlockChecks; }
  ~RemoteBlockCheckCount() { --remoteBlockChecks; }
  RemoteBlockCheckCount(const RemoteBlockCheckCount&) = delete;
  RemoteBlockCheckCount& operator=(const RemoteBlockCheckCount&) = delete;
};
}  // namespace

int remoteBlockChecksRunning() { return remoteBlockChecks; }

QCoro::Task<> shouldBeBlocked(PlatformFFI& ffi, UiClock& clock, ObservableFlag& flag, PermissionCheck use) {
  // Lives in the coroutine's frame, so it keeps counting while the check is suspended.
  const RemoteBlockCheckCount counted;
  if (use) {
    auto check = use();
    if (!co_await std::move(check)) {
      flag.set(false);
      co_return;
    }
  }
  const qint64 start = clock.nowMs();
  auto& impl = ffi.bind();
  auto prompt = impl.mainCheckMouseTime();
  co_await std::move(prompt);
  auto wait = clock.sleep(std::chrono::milliseconds(kLocalMouseWindowMs));
  co_await std::move(wait);
  auto read = impl.mainGetMouseTime();
  const double mouseTime = co_await std::move(read);
  // start predates the wait, so a mouse time stamped during it gives a negative difference: 10000
  // - 10050 = -50 sets the flag. A mouse time a full window or more before start clears it.
  flag.set(double(start) - mouseTime < double(kLocalMouseWindowMs));
}

void preventMouseKey(QWidget* child, bool block) {
  // A disabled subtree gets neither pointer nor key events and cannot hold the focus.
  if (block && child->isAncestorOf(QApplication::focusWidget())) QApplication::focusWidget()->clearFocus();
  child->setEnabled(!block);
}

RemoteBlock::RemoteBlock(PlatformFFI& ffi, ObservableFlag& flag, QWidget* child, bool mask, PermissionCheck use,
                         UiClock& clock, QWidget* parent)
    : QWidget(parent), ffi_(ffi), flag_(flag), child_(child), use_(std::move(use)), clock_(clock) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(child_);
  if (mask) {
    mask_ = new QWidget(this);
    mask_->setObjectName(QStringLiteral("remoteBlockMask"));
    mask_->setAttribute(Qt::WA_StyledBackground);
    mask_->setStyleSheet(QStringLiteral("background: rgba(0, 0, 0, 128);"));
  }
  setMouseTracking(true);
  connect(&flag_, &ObservableFlag::changed, this, &RemoteBlock::applyFlag);
  // The signal reports later changes only; this applies the present value.
  applyFlag();
}

void RemoteBlock::recheck() {
  // The flag and this view may go before the check ends; the flag is owned by the page.
  QPointer<ObservableFlag> flag(&flag_);
  // Everything is passed as a parameter because parameters live in the coroutine's frame, while
  // captures would die with the temporary lambda. The check writes to a local flag, copied over
  // only if the real one still exists. ffi and clock are references and must outlive the check.
  [](PlatformFFI& ffi, UiClock& clock, QPointer<ObservableFlag> f, PermissionCheck use) -> QCoro::Task<> {
    ObservableFlag local(f ? f->value() : false);
    auto run = shouldBeBlocked(ffi, clock, local, std::move(use));
    co_await std::move(run);
    if (f) f->set(local.value());
  }(ffi_, clock_, flag, use_);
}

void RemoteBlock::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  recheck();
}

void RemoteBlock::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  flag_.set(false);
}

void RemoteBlock::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The mask is outside the layout, so its size is kept in step by hand.
  if (mask_) mask_->setGeometry(rect());
}

void RemoteBlock::applyFlag() {
  const bool blocked = flag_.value();
  preventMouseKey(child_, blocked);
  if (mask_) {
    mask_->setGeometry(rect());
    mask_->setVisible(blocked);
    mask_->raise();
  }
}

}  // namespace kestrine::ui::utils
