#include "common/widgets/peers_view/peer_search_bar.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>

#include "common/widgets/peers_view/peer_glyphs.h"
#include "common/widgets/peers_view/refresh_button.h"

namespace kestrine::ui {

PeerSearchBar::PeerSearchBar(PeersViewState& state, std::function<QString(const QString&)> translate, QWidget* parent)
    : QWidget(parent), state_(&state), tr_(std::move(translate)) {
  if (!tr_) tr_ = [](const QString& t) { return t; };
  setObjectName(QStringLiteral("peerSearchBar"));
  const QColor ink = palette().color(QPalette::WindowText);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  searchButton_ = new HoverIconButton(peerGlyph(PeerGlyph::search, ink), tr_(QStringLiteral("Search")),
                                      [this](QPoint) { expand(); }, this);
  searchButton_->setObjectName(QStringLiteral("peerSearchButton"));
  row->addWidget(searchButton_);

  box_ = new QFrame(this);
  box_->setObjectName(QStringLiteral("peerSearchBox"));
  box_->setFixedWidth(kExpandedWidth);
  box_->setStyleSheet(QStringLiteral("QFrame#peerSearchBox { border: 1px solid palette(mid); border-radius: 6px; }"));
  auto* inner = new QHBoxLayout(box_);
  inner->setContentsMargins(4, 0, 0, 0);
  inner->setSpacing(2);
  auto* icon = new QLabel(box_);
  icon->setTextFormat(Qt::PlainText);
  icon->setPixmap(peerGlyph(PeerGlyph::search, ink, 14).pixmap(14, 14));
  inner->addWidget(icon);
  // The text field keeps the instance's search text, so a search survives a new page.
  field_ = new QLineEdit(state.searchText.value(), box_);
  field_->setObjectName(QStringLiteral("peerSearchField"));
  field_->setFrame(false);
  field_->setPlaceholderText(tr_(QStringLiteral("Search ID")));
  field_->installEventFilter(this);
  inner->addWidget(field_, 1);
  connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (state_) state_->searchText.set(text);
  });
  closeButton_ = new HoverIconButton(peerGlyph(PeerGlyph::close, ink, 14), tr_(QStringLiteral("Close")),
                                     [this](QPoint) { close(); }, box_);
  closeButton_->setObjectName(QStringLiteral("peerSearchClose"));
  closeButton_->setIconSize(QSize(14, 14));
  searchButton_->setInkFollowsText(true);
  closeButton_->setInkFollowsText(true);
  inner->addWidget(closeButton_);
  row->addWidget(box_);
  box_->hide();
}

void PeerSearchBar::expand() {
  if (expanded_) return;
  expanded_ = true;
  searchButton_->hide();
  box_->show();
  field_->setFocus(Qt::OtherFocusReason);
}

void PeerSearchBar::close() {
  field_->clear();
  if (state_) state_->searchText.set(QString());
  expanded_ = false;
  box_->hide();
  searchButton_->show();
}

bool PeerSearchBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
    const bool focused = event->type() == QEvent::FocusIn;
    field_->setPlaceholderText(focused ? QString() : tr_(QStringLiteral("Search ID")));
    // After Qt's own focus handling, which would otherwise move the cursor over the selection.
    QPointer<QLineEdit> f(field_);
    QTimer::singleShot(0, field_, [f] {
      if (f) f->selectAll();
    });
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace kestrine::ui
