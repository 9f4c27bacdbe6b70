#include "common/widgets/overlay/mobile_actions.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPointer>
#include <QPainter>
#include <QToolButton>

#include <algorithm>

#include "common/overlay_dialogs.h"
#include "common/theme.h"
#include "models/input_model.h"
#include "models/model/canvas_model.h"
#include "models/model/ffi.h"

namespace kestrine::ui::overlay {
namespace {

QByteArray icon(const char* path) {
  return QByteArray(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#fff" )"
                    R"(stroke-width="2" stroke-linecap="round" stroke-linejoin="round">)") +
         path + "</svg>";
}

}  // namespace

bool mobileActionsShown(bool peerInfoReceived, bool waitingForFirstImage, const QString& platform, bool flag) {
  if (peerInfoReceived && waitingForFirstImage) return false;
  return platform == QLatin1String("Android") && flag;
}

double mobileActionsScale(double canvasScale) { return std::max(2 * canvasScale, 0.85); }

QPointF mobileActionsFirstPlace(double scale, QSizeF window) {
  return {(window.width() - 200 * scale) / 2, window.height() - 125 * scale};
}

void placeMobileActions(DraggableKeyPosition& position, double scale, QSizeF window) {
  if (position.isInvalid()) {
    position.update(mobileActionsFirstPlace(scale, window));
  } else {
    position.tryAdjust(200, 45, scale, window);
  }
}

DraggableMobileActions::DraggableMobileActions(double scale, DraggableKeyPosition& position, MobileActions actions,
                                               QWidget* parent)
    : QWidget(parent), scale_(scale), position_(position) {
  setAttribute(Qt::WA_TranslucentBackground);
  setFixedSize(qRound(200 * scale), qRound(45 * scale));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  const int iconSize = qRound(24 * scale);
  const auto button = [&](const char* name, const char* path, std::function<void()> action) {
    auto* b = new QToolButton(this);
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoRaise(true);
    b->setIcon(QIcon(svgColor(icon(path), QSize(iconSize, iconSize) * 2, QColor(Qt::white))));
    b->setIconSize(QSize(iconSize, iconSize));
    // The window's style sheet gives every button its background: these lie on the bar's blue.
    b->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 20px; background: transparent; }"
                                    "QToolButton:hover { background: rgba(255, 255, 255, 40); }"));
    connect(b, &QToolButton::clicked, this, [a = std::move(action)] {
      if (a) a();
    });
    row->addStretch(1);
    row->addWidget(b);
  };
  button("back", R"(<path d="M15 5l-7 7 7 7"/>)", actions.back);
  button("home", R"(<path d="M4 11l8-7 8 7v9H4z"/>)", actions.home);
  button("recent", R"(<circle cx="5" cy="12" r="1.5" fill="#fff"/><circle cx="12" cy="12" r="1.5" fill="#fff"/>)"
                   R"(<circle cx="19" cy="12" r="1.5" fill="#fff"/>)",
         actions.recent);
  row->addStretch(1);
  auto* divider = new QWidget(this);
  divider->setFixedSize(2, qRound(45 * scale) - 20);
  divider->setStyleSheet(QStringLiteral("background: rgba(255, 255, 255, 160);"));
  row->addWidget(divider);
  button("hide", R"(<path d="M6 9l6 6 6-6"/>)", actions.hide);
  row->addStretch(1);
  move(position_.pos().toPoint());
}

void DraggableMobileActions::pan(QPointF delta) {
  if (!parentWidget()) return;
  const QPointF to = draggedPosition(position_.pos(), delta, size(), parentWidget()->size());
  position_.update(to);
  move(to.toPoint());
}

void DraggableMobileActions::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x2C, 0x8C, 0xFF, 0xB0));
  p.drawRoundedRect(rect(), 15 * scale_, 15 * scale_);
}

void DraggableMobileActions::mousePressEvent(QMouseEvent* event) { dragFrom_ = event->globalPosition(); }

void DraggableMobileActions::mouseMoveEvent(QMouseEvent* event) {
  if (!dragFrom_) return;
  pan(event->globalPosition() - *dragFrom_);
  dragFrom_ = event->globalPosition();
}

void DraggableMobileActions::mouseReleaseEvent(QMouseEvent*) { dragFrom_.reset(); }

DraggableMobileActions* makeMobileActionsOverlayEntry(std::function<void()> hide, model::FFI& ffi, QWidget* page) {
  const double scale = mobileActionsScale(ffi.canvasModel().scale());
  DraggableKeyPosition& position = DraggablePositions::of(ffi.states()).mobile;
  placeMobileActions(position, scale, QSizeF(page->size()));
  QPointer<model::FFI> b(&ffi);
  MobileActions actions;
  actions.back = [b] {
    if (b) b->inputModel().onMobileBack();
  };
  actions.home = [b] {
    if (!b) return;
    auto sent = b->inputModel().onMobileHome();
    (void)sent;
  };
  actions.recent = [b] {
    if (!b) return;
    auto sent = b->inputModel().onMobileApps();
    (void)sent;
  };
  actions.hide = std::move(hide);
  auto* bar = new DraggableMobileActions(scale, position, std::move(actions), page);
  bar->setObjectName(QStringLiteral("mobileActions"));
  ffi.dialogManager().setMobileActionsEntry(bar);
  return bar;
}

}  // namespace kestrine::ui::overlay
