#include "models/printer_model.h"

#include "utils/text_helpers.h"
#include "generated_bridge/kestrine_impl.h"
#include "utils/native_model.h"

namespace kestrine::ui {

PrinterOptions PrinterOptions::load(PrinterOptionStore& store, QStringList printerNames) {
  PrinterOptions o;
  o.action = store.localOption(kPrinterJobActionOption);
  if (o.action != QLatin1String("dismiss") && o.action != QLatin1String("selected")) o.action.clear();
  o.printerNames = std::move(printerNames);
  o.printerName = store.localOption(kPrinterSelectedNameOption);
  if (!o.printerNames.contains(o.printerName) && o.action == QLatin1String("selected")) {
    o.action.clear();
    o.printerName = o.printerNames.value(0);
    store.setLocalOption(kPrinterJobActionOption, QString());
    store.setLocalOption(kPrinterSelectedNameOption, o.printerName);
  }
  return o;
}

namespace {
class CoreStore final : public PrinterOptionStore {
 public:
  explicit CoreStore(PlatformFFI& ffi) : ffi_(ffi) {}
  QString localOption(const QString& key) override { return ffi_.bind().mainGetLocalOption(key); }
  void setLocalOption(const QString& key, const QString& value) override {
    ffi_.bind().mainSetLocalOption(key, value);  // not awaited
  }

 private:
  PlatformFFI& ffi_;
};
}  // namespace

PrinterOptions PrinterOptions::load(PlatformFFI& ffi, OptionHelpers& options) {
  CoreStore store(ffi);
  return load(store, getPrinterNames(ffi, options));
}

}  // namespace kestrine::ui
