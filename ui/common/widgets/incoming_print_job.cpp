#include "common/widgets/incoming_print_job.h"

#include <QButtonGroup>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace kestrine::ui {

int printerListHeight(int printerCount) { return kPrinterRowHeight * std::clamp(printerCount, 3, 8); }

IncomingPrintJobView::IncomingPrintJobView(const std::function<QString(const QString&)>& tr,
                                           const PrinterOptions& options, bool saveSettings, QWidget* parent)
    : QWidget(parent),
      // A remembered printer that is gone preselects the first one listed.
      chosen_(options.printerNames.contains(options.printerName) ? options.printerName : options.printerNames.value(0)) {
  setObjectName(QStringLiteral("incomingPrintJob"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  auto* tip = new QLabel(tr(QStringLiteral("print-incoming-job-confirm-tip")));
  tip->setTextFormat(Qt::PlainText);
  tip->setWordWrap(true);
  column->addWidget(tip);
  column->addSpacing(8);

  defaultRadio_ = new QRadioButton(tr(QStringLiteral("use-the-default-printer-tip")));
  selectedRadio_ = new QRadioButton(tr(QStringLiteral("use-the-selected-printer-tip")));
  auto* group = new QButtonGroup(this);
  group->addButton(defaultRadio_);
  group->addButton(selectedRadio_);
  (options.action == QLatin1String("selected") ? selectedRadio_ : defaultRadio_)->setChecked(true);
  column->addWidget(defaultRadio_);
  column->addWidget(selectedRadio_);

  list_ = new QListWidget;
  list_->setObjectName(QStringLiteral("printerList"));
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setFocusPolicy(Qt::NoFocus);
  list_->setFrameShape(QFrame::NoFrame);  // the rows fill the list exactly
  list_->setSpacing(0);
  list_->setFixedSize(kPrinterListWidth, printerListHeight(static_cast<int>(options.printerNames.size())));
  list_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  QFont rowFont = list_->font();
  rowFont.setPointSize(14);
  for (const QString& name : options.printerNames) {
    auto* item = new QListWidgetItem(name, list_);
    item->setFont(rowFont);
    item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    item->setSizeHint(QSize(kPrinterListWidth, kPrinterRowHeight));
  }
  QObject::connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    if (!selectedRadio_->isChecked()) return;  // rows react only to a selected-printer choice
    chosen_ = item->text();
    refreshRows();
  });
  QObject::connect(group, &QButtonGroup::buttonToggled, this, [this] { refreshRows(); });
  column->addWidget(list_);

  saveBox_ = new QCheckBox(tr(QStringLiteral("save-settings-tip")));
  saveBox_->setChecked(saveSettings);
  QObject::connect(saveBox_, &QCheckBox::toggled, this, [this](bool on) {
    if (onSaveSettingsChanged) onSaveSettingsChanged(on);
  });
  dontShowBox_ = new QCheckBox(tr(QStringLiteral("dont-show-again-tip")));
  column->addWidget(saveBox_);
  column->addWidget(dontShowBox_);
  refreshRows();
}

void IncomingPrintJobView::refreshRows() {
  QColor highlight = palette().color(QPalette::Highlight);
  highlight.setAlphaF(highlightStrength() * 0.35f);
  for (int i = 0; i < list_->count(); ++i) {
    QListWidgetItem* item = list_->item(i);
    item->setBackground(item->text() == chosen_ ? QBrush(highlight) : QBrush());
  }
}

}  // namespace kestrine::ui
