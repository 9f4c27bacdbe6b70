// The stored choice for print jobs that arrive from a remote side: what to do with them and which
// local printer takes them. The printer-request dialog and the settings page read it.
#pragma once

#include <QString>
#include <QStringList>

namespace kestrine::ui {

class OptionHelpers;
class PlatformFFI;

inline const QString kPrinterJobActionOption = QStringLiteral("printer-incomming-job-action");
inline const QString kPrinterSelectedNameOption = QStringLiteral("printer-selected-name");

// The local options the choice is stored in.
class PrinterOptionStore {
 public:
  virtual ~PrinterOptionStore() = default;
  virtual QString localOption(const QString& key) = 0;
  virtual void setLocalOption(const QString& key, const QString& value) = 0;
};

struct PrinterOptions {
  QString action;  // "dismiss", "selected" or empty (the default printer)
  QStringList printerNames;
  QString printerName;  // the printer chosen for "selected"

  // Reads the stored choice. A stored "selected" whose printer is gone is rewritten: the action
  // becomes empty and the first printer (or none) the selected one.
  static PrinterOptions load(PrinterOptionStore& store, QStringList printerNames);
  // The same over the core's local options and its printers.
  static PrinterOptions load(PlatformFFI& ffi, OptionHelpers& options);
};

}  // namespace kestrine::ui
