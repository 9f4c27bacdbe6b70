// Logging in through an identity provider the account server offers: the controller that puts the
// core's provider-login calls one after the other and tells stale attempts from the current one,
// and the state of one provider entry (its 1 s poll of the core, the sign-in URL, the failure).
// Headless: the provider buttons show these objects.
#pragma once

#include <QImage>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <optional>

namespace kestrine::ui {
class PlatformFFI;
}

namespace kestrine::ui::login {

// One login option of the server.
struct ConfigOP {
  QString name;
  std::optional<QString> icon;  // an SVG document drawn instead of the built-in icon
};

struct OidcProviderBranding {
  QString label;
  QString iconKey;
};
OidcProviderBranding oidcProviderBranding(const QString& name);
// "assets/auth-<key>.svg" for a key we have a picture of, else "assets/auth-default.svg".
QString oidcIconAsset(const QString& iconKey);
// The picture on the provider's button, `width` wide: the server's SVG when it gives one that
// reads (drawn as image data only), else our "assets/auth-<key>.svg" for the provider.
QImage oidcProviderIcon(const ConfigOP& config, int width = 20);
// Opened in the browser only when https, or http to this machine; anything else is shown to copy.
bool mayOpenAuthUrl(const QUrl& url);

class OidcAuthController : public QObject {
  Q_OBJECT

 public:
  explicit OidcAuthController(PlatformFFI& ffi, QObject* parent = nullptr);

  const QString& activeLogin() const { return activeLogin_; }
  void setActiveLogin(const QString& name);
  bool canStart() const { return !closed_ && !cancelling_; }
  bool cancelling() const { return cancelling_; }
  bool isClosed() const { return closed_; }

  // True when the core took the provider login and this attempt is still the current one.
  QCoro::Task<bool> start(QString name);
  // True when that provider's running login was cancelled and nothing newer happened.
  QCoro::Task<bool> cancelCurrent(QString name);
  // Ends the controller: the core's provider login is cancelled, again after the queued steps.
  QCoro::Task<void> close();
  // Tells the core to end whatever provider login it runs; a failure is only logged.
  QCoro::Task<void> cancelBackend();

 signals:
  void changed();
  void turnEnded();

 private:
  bool isCurrent(quint64 generation, const QString& name) const;
  QCoro::Task<void> acquire();
  void release();

  PlatformFFI& ffi_;
  QString activeLogin_;
  quint64 generation_ = 0;
  bool closed_ = false;
  bool cancelling_ = false;
  quint64 nextTicket_ = 0, serving_ = 0;  // the queue of steps
};

// The entry's repeating poll; tests give a timer they fire by hand.
class PollTimer {
 public:
  virtual ~PollTimer() = default;
  virtual void start(int intervalMs, std::function<void()> tick) = 0;
  virtual void stop() = 0;
};

class OidcEntry : public QObject {
  Q_OBJECT

 public:
  using AuthBodyCallback = std::function<void(QJsonObject)>;
  using UrlOpener = std::function<bool(const QUrl&)>;

  // Without a timer a QTimer polls; without an opener the system browser opens the URL.
  OidcEntry(PlatformFFI& ffi, OidcAuthController& controller, ConfigOP config, AuthBodyCallback onAuthBody,
            std::unique_ptr<PollTimer> timer = nullptr, UrlOpener openUrl = nullptr, QObject* parent = nullptr);
  ~OidcEntry() override;

  const ConfigOP& config() const { return config_; }
  const QString& stateText() const { return stateText_; }
  const QString& failureText() const { return failureText_; }
  const QString& authUrl() const { return authUrl_; }
  // The URL was not one to open: the fallback shows it to copy.
  bool urlRefused() const { return urlRefused_; }
  bool buttonEnabled() const;
  // The status or failure under the button.
  bool showsStatus() const;

  // The provider's button.
  QCoro::Task<void> press();

 signals:
  void changed();

 private:
  bool current(quint64 attempt) const;
  void invalidate();
  void beginQueryState(quint64 attempt);
  QCoro::Task<void> poll(quint64 attempt);
  QCoro::Task<void> handleAuthFailure(quint64 attempt, std::exception_ptr error, QString action);
  void launch(const QString& url);

  PlatformFFI& ffi_;
  QPointer<OidcAuthController> controller_;
  ConfigOP config_;
  AuthBodyCallback onAuthBody_;
  std::unique_ptr<PollTimer> timer_;
  UrlOpener openUrl_;
  bool queryInFlight_ = false;
  quint64 attempt_ = 0;
  QString stateText_, failureText_, authUrl_;
  bool urlRefused_ = false;
};

}  // namespace kestrine::ui::login
