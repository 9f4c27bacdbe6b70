// The body of the Incoming Print Job dialog: default or selected printer, the list of local
// printers, and the save-settings and don't-show-again boxes.
#pragma once

#include <QCheckBox>
#include <QListWidget>
#include <QRadioButton>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

#include "models/printer_model.h"

namespace kestrine::ui {

inline constexpr int kPrinterRowHeight = 30;
inline constexpr int kPrinterListWidth = 500;
// 30 per row, room for 3 to 8 rows; the list scrolls beyond 8.
int printerListHeight(int printerCount);

class IncomingPrintJobView : public QWidget {
  Q_OBJECT

 public:
  IncomingPrintJobView(const std::function<QString(const QString&)>& translate, const PrinterOptions& options,
                       bool saveSettings, QWidget* parent = nullptr);

  QString choice() const { return selectedRadio_->isChecked() ? QStringLiteral("selected") : QString(); }
  QString chosenPrinter() const { return chosen_; }
  bool saveSettings() const { return saveBox_->isChecked(); }
  bool dontShowAgain() const { return dontShowBox_->isChecked(); }

  QRadioButton* defaultRadio() const { return defaultRadio_; }
  QRadioButton* selectedRadio() const { return selectedRadio_; }
  QListWidget* printerList() const { return list_; }
  QCheckBox* saveBox() const { return saveBox_; }
  QCheckBox* dontShowBox() const { return dontShowBox_; }
  // The strength of the chosen row's highlight: 1 while "selected" is the choice, 0.5 otherwise.
  double highlightStrength() const { return selectedRadio_->isChecked() ? 1.0 : 0.5; }

  // Every change of the save-settings box, for storing at once.
  std::function<void(bool)> onSaveSettingsChanged;

 private:
  void refreshRows();

  QRadioButton* defaultRadio_;
  QRadioButton* selectedRadio_;
  QListWidget* list_;
  QCheckBox* saveBox_;
  QCheckBox* dontShowBox_;
  QString chosen_;
};

}  // namespace kestrine::ui
