// The one body choice of the two account tabs (address book, accessible devices): "Login" while
// nobody is logged in, the network-error placeholder while the user refresh failed, a spinner
// while the tab has nothing loaded yet (where the tab asks for one), else the tab's content.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

#include "common/widgets/peers_view/peers_view.h"
#include "utils/observable.h"

class QStackedLayout;

namespace kestrine::ui {
class MyTheme;
class OptionHelpers;
class UserModel;
}  // namespace kestrine::ui

namespace kestrine::ui::address_book {

// What the two tab bodies use of their window.
struct AccountTabEnv {
  peers_view::PeersViewEnv peers;     // its ffi, bundle and states are required
  OptionHelpers* options = nullptr;   // the bundle's when none
  MyTheme* theme = nullptr;           // the banners; the dialogs' theme when none
  std::function<void()> openLogin;    // none: the login dialog over the bundle's dialogs
  std::function<void(const QUrl&)> openUrl;  // the tag menu's web console; none: the browser
  std::function<void(const QString& text, bool red)> toast;  // the book dialogs' toasts
};

enum class AccountBodyState { login, networkError, spinner, content };
AccountBodyState accountBodyState(bool loggedIn, bool userError, bool nothingLoaded);

class AccountTabBody : public QWidget {
 public:
  ~AccountTabBody() override;
  AccountBodyState state() const { return state_; }
  QWidget* content() const { return content_; }

 protected:
  AccountTabBody(AccountTabEnv env, QWidget* parent);
  // The tab's own content, made once by the subclass's constructor.
  void setContent(QWidget* content);
  // Chooses the body again; subclasses call it on every change of what they read.
  void choose();
  // True while the tab has nothing loaded and wants only the spinner.
  virtual bool spinnerOnly() const { return false; }
  QString tr(const QString& key) const;
  MyTheme& theme();
  AccountTabEnv env_;

 private:
  QStackedLayout* pages_ = nullptr;
  QWidget* login_ = nullptr;
  QWidget* error_ = nullptr;
  QWidget* spinner_ = nullptr;
  QWidget* content_ = nullptr;
  utils::ObservableFlag serverError_;
  utils::ObservableText errorText_;
  std::unique_ptr<MyTheme> ownTheme_;
  AccountBodyState state_ = AccountBodyState::login;
};

}  // namespace kestrine::ui::address_book
