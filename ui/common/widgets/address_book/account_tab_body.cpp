/*
 * Keeps the pages of an account tab in one stacked layout and shows the one that fits the user's
 * state. The constructor builds the login, error and spinner pages; the subclass then adds its own
 * page through setContent(), which makes the first choice. Later a change signal of the user
 * model, or a call from the subclass, leads to choose(), which copies the model's errors into two
 * observables and switches the page. Login and user refresh run as detached tasks, so a click does
 * not wait for them.
 */
#include "common/widgets/address_book/account_tab_body.h"

#include <QPainter>
#include <QPushButton>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "common/overlay_dialogs.h"
#include "utils/text_helpers.h"
#include "common/theme.h"
#include "common/widgets/login/login_dialog.h"
#include "common/widgets/peer_card/peer_card_actions.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/model/ffi.h"
#include "utils/native_model.h"
#include "models/user_model.h"
#include "common/widgets/brand_views.h"
#include "common/widgets/turning_arc.h"

namespace kestrine::ui::address_book {

namespace {


QCoro::Task<void> runLogin(login::LoginDialogEnv env) {
  auto asking = login::loginDialog(std::move(env));
  co_await asking;
}

// The pointer is tested once, before the refresh starts. Nothing touches it after the await, so a
// second test is not needed.
QCoro::Task<void> refreshUser(QPointer<UserModel> user) {
  if (!user) co_return;
  auto refreshing = user->refreshCurrentUser();
  co_await refreshing;
}

}  // namespace

// The order of the tests decides. A logged-out user with a network error still gets login, and
// (true, true, true) gives networkError, so a failed refresh is not hidden behind the spinner.
AccountBodyState accountBodyState(bool loggedIn, bool userError, bool nothingLoaded) {
  if (!loggedIn) return AccountBodyState::login;
  if (userError) return AccountBodyState::networkError;
  if (nothingLoaded) return AccountBodyState::spinner;
  return AccountBodyState::content;
}

AccountTabBody::AccountTabBody(AccountTabEnv env, QWidget* parent) : QWidget(parent), env_(std::move(env)) {
  pages_ = new QStackedLayout(this);
  pages_->setContentsMargins(0, 0, 0, 0);

  login_ = new QWidget(this);
  auto* centre = new QVBoxLayout(login_);
  centre->setAlignment(Qt::AlignCenter);
  auto* button = new QPushButton(tr(QStringLiteral("Login")), login_);
  button->setObjectName(QStringLiteral("accountTabLogin"));
  centre->addWidget(button, 0, Qt::AlignCenter);
  QPointer<model::FFI> bundle(env_.peers.bundle);
  // The window's own login action comes first. Without one the dialog is put together from the
  // bundle, and a click after the bundle is gone does nothing.
  connect(button, &QPushButton::clicked, this, [this, bundle] {
    if (env_.openLogin) {
      env_.openLogin();
      return;
    }
    if (!bundle) return;
    login::LoginDialogEnv login;
    login.dialogs = &bundle->dialogManager();
    login.ffi = env_.peers.ffi;
    login.user = &bundle->userModel();
    login.options = env_.options ? env_.options : &bundle->options();
    peer_card::runDetached(runLogin(std::move(login)), "login");
  });
  pages_->addWidget(login_);

  utils::UserStatus status;
  // The error page gets the addresses of this object's observables; choose() sets their values and
  // does not build the page again.
  status.serverError = &serverError_;
  status.errorText = &errorText_;
  status.refreshCurrentUser = [bundle] {
    if (bundle) peer_card::runDetached(refreshUser(&bundle->userModel()), "user refresh");
  };
  error_ = utils::netWorkErrorWidget(*env_.peers.ffi, status);
  error_->setParent(this);
  pages_->addWidget(error_);

  spinner_ = new TurningArc([] { return QColor::fromRgba(peer_card::kAccent); }, this);
  spinner_->setObjectName(QStringLiteral("accountTabSpinner"));
  pages_->addWidget(spinner_);

  connect(&env_.peers.bundle->userModel(), &UserModel::changed, this, [this] { choose(); });
}

AccountTabBody::~AccountTabBody() = default;

// Call this when everything spinnerOnly() reads is set up, because the first choice is made here.
void AccountTabBody::setContent(QWidget* content) {
  content_ = content;
  pages_->addWidget(content_);
  choose();
}

void AccountTabBody::choose() {
  UserModel& user = env_.peers.bundle->userModel();
  serverError_.set(user.errorFromServer());
  errorText_.set(user.networkError());
  state_ = accountBodyState(user.isLogin(), !user.networkError().isEmpty(), spinnerOnly());
  switch (state_) {
    case AccountBodyState::login:
      pages_->setCurrentWidget(login_);
      break;
    case AccountBodyState::networkError:
      pages_->setCurrentWidget(error_);
      break;
    case AccountBodyState::spinner:
      pages_->setCurrentWidget(spinner_);
      break;
    case AccountBodyState::content:
      // Before setContent() there is no content page: the page on show stays, although state_
      // already says content.
      if (content_) pages_->setCurrentWidget(content_);
      break;
  }
}

QString AccountTabBody::tr(const QString& key) const {
  if (env_.peers.translate) return env_.peers.translate(key);
  return env_.peers.ffi ? ui::translate(*env_.peers.ffi, key) : key;
}

MyTheme& AccountTabBody::theme() {
  if (env_.theme) return *env_.theme;
  if (MyTheme* t = env_.peers.bundle->dialogManager().theme()) return *t;
  // The last resort is made at first need and kept, so later calls that get this far return the
  // same theme.
  if (!ownTheme_) {
    OptionHelpers& options = env_.options ? *env_.options : env_.peers.bundle->options();
    ownTheme_ = std::make_unique<MyTheme>(*env_.peers.ffi, options, false, MyTheme::Platform::system());
  }
  return *ownTheme_;
}

}  // namespace kestrine::ui::address_book
