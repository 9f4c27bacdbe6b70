// The one-line status of the incoming-connection service and the rendezvous server: polls the
// core every second and publishes the service status and video-connection count in the window
// state. The service-stopped flag is the home page's, looked up once when the line is made, so the
// home page registers it first.
#pragma once

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

#include "desktop/pages/connection_page/online_status_rules.h"
#include "desktop/pages/desktop_home_page/home_page_model.h"

class QLabel;
class QHBoxLayout;

namespace kestrine::ui {
class OptionHelpers;
class PlatformFFI;
class SharedStateRegistry;
class StateGlobal;
namespace utils {
class ObservableFlag;
}
}  // namespace kestrine::ui

namespace kestrine::ui::connection {

// The product's pricing page (the build's KESTRINE_PRICING_URL).
QUrl defaultPricingUrl();

struct OnlineStatusEnv {
  PlatformFFI* ffi = nullptr;
  OptionHelpers* options = nullptr;
  StateGlobal* state = nullptr;
  SharedStateRegistry* registry = nullptr;  // holds "stop-service"
  std::function<QString(const QString&)> translate;
  std::function<void(const QUrl&)> openUrl;  // the pricing page
  QUrl pricingUrl = defaultPricingUrl();
  home::HomeTicker ticker;  // the system's by default
};

class OnlineStatusWidget : public QWidget {
 public:
  OnlineStatusWidget(OnlineStatusEnv env, std::function<void()> onRebuilt = {}, QWidget* parent = nullptr);
  ~OnlineStatusWidget() override;

  // One poll of the core; a malformed answer or a failed call changes nothing.
  QCoro::Task<void> updateStatus();
  const StatusDisplay& shown() const { return shown_; }
  bool usingPublicServer() const { return usingPublicServer_; }
  bool incomingOnly() const { return incomingOnly_; }

  QLabel* publicServerHintLabel() const { return hint_; }

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void rebuild();
  void refreshLinks();

  OnlineStatusEnv env_;
  std::function<void()> onRebuilt_;
  QPointer<utils::ObservableFlag> stopped_;
  bool usingPublicServer_ = true;
  bool incomingOnly_ = false;
  std::unique_ptr<QObject> timer_;
  StatusDisplay shown_{};
  QWidget* dot_ = nullptr;
  QLabel* text_ = nullptr;
  QLabel* startLink_ = nullptr;
  QLabel* hint_ = nullptr;
  QColor linkColour_;
};

}  // namespace kestrine::ui::connection
