#include "common/widgets/peer_tab_page/selection_bar.h"

#include <QHBoxLayout>

#include "common/widgets/peers_view/refresh_button.h"

namespace kestrine::ui::peer_tab {

SelectionBar::SelectionBar(Hooks hooks, QWidget* parent) : QWidget(parent), hooks_(std::move(hooks)) {
  setObjectName(QStringLiteral("peerSelectionBar"));
  auto tr = hooks_.translate ? hooks_.translate : [](const QString& t) { return t; };
  const QColor ink = palette().color(QPalette::WindowText);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  auto button = [&](PeerGlyph glyph, const QColor& color, const char* tip, const std::function<void()>& run) {
    auto* b = new HoverIconButton(peerGlyph(glyph, color), tr(QString::fromLatin1(tip)), [run](QPoint) {
      if (run) run();
    }, this);
    row->addWidget(b);
    return b;
  };
  remove_ = button(PeerGlyph::trash, QColor(0xF4, 0x43, 0x36), "Delete", hooks_.remove);
  addFav_ = button(PeerGlyph::star, ink, "Add to Favorites", hooks_.addFav);
  addToAb_ = button(PeerGlyph::addressBook, ink, "Add to address book", hooks_.addToAb);
  editTag_ = button(PeerGlyph::tag, ink, "Edit Tag", hooks_.editTag);
  row->addStretch(1);
  count_ = new QLabel(this);
  count_->setTextFormat(Qt::PlainText);
  count_->setObjectName(QStringLiteral("selectedCount"));
  row->addWidget(count_);
  selectAll_ = new QPushButton(tr(QStringLiteral("Select All")), this);
  selectAll_->setObjectName(QStringLiteral("selectAllButton"));
  selectAll_->setFlat(true);
  connect(selectAll_, &QPushButton::clicked, this, [this] {
    if (hooks_.selectAll) hooks_.selectAll();
  });
  row->addWidget(selectAll_);
  close_ = button(PeerGlyph::close, ink, "Close", hooks_.close);
}

void SelectionBar::apply(const SelectionPlan& plan, int selected) {
  remove_->setVisible(plan.remove);
  addFav_->setVisible(plan.addFav);
  addToAb_->setVisible(plan.addToAb);
  editTag_->setVisible(plan.editTag);
  selectAll_->setVisible(plan.selectAll);
  const QString word = hooks_.translate ? hooks_.translate(QStringLiteral("Selected")) : QStringLiteral("Selected");
  count_->setText(QStringLiteral("%1 %2").arg(selected).arg(word));
}

}  // namespace kestrine::ui::peer_tab
