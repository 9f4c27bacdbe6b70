/*
 * Builds the tag menu's entries and does the work behind them. tagMenuEntries() walks the plan for
 * the book's rights and mode and turns each planned item into a button, a switch or a divider. The
 * switches write through writeTagPanelSwitch() and the console button runs openWebConsole(), both
 * wrapped so that a standard exception ends as a log line. The callbacks run long after the
 * entries are built: they test the model through a QPointer, while the raw PlatformFFI pointer has
 * to outlive the menu.
 */
#include "common/widgets/address_book/ab_tag_menu.h"

#include <QLoggingCategory>
#include <QPointer>

#include "utils/option_helpers.h"
#include "common/widgets/address_book/address_book_rules.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/ab_model.h"
#include "utils/native_model.h"
#include "utils/observable.h"

Q_LOGGING_CATEGORY(lcAbTagMenu, "kestrine.ui.ab_tag_menu")

namespace kestrine::ui::address_book {

namespace {
// The card menus' inset: the text clear of the menu's edge, the check boxes near its right.
constexpr QMarginsF kTagMenuPadding{12, 0, 3, 0};

std::shared_ptr<desktop::MenuEntryButton> padded(std::shared_ptr<desktop::MenuEntryButton> entry) {
  entry->padding = kTagMenuPadding;
  return entry;
}
}  // namespace

// The key comes by value because the coroutine keeps its parameters across co_await, when a
// caller's string could already be gone.
QCoro::Task<void> writeTagPanelSwitch(PlatformFFI& ffi, AbModel& ab, QString key, bool on) {
  QPointer<AbModel> model(&ab);
  if (key == kSyncRecentOption) {
    auto storing = ab.setShouldAsync(on);
    co_await storing;
    co_return;
  }
  OptionHelpers options(ffi);
  auto storing = ffi.bind().mainSetLocalOption(key, tagPanelSwitchValue(on, options.isCustomClient()));
  co_await storing;
  // The model can be destroyed while the option is being stored, so from here on only the guarded
  // pointer is used, not the reference. The flags move after the write: if it throws, the model
  // keeps its old flags and no change is signalled.
  if (!model) co_return;
  if (key == kSortTagsOption) model->sortTags = on;
  if (key == kIntersectionOption) model->filterByIntersection = on;
  emit model->changed();
}

QCoro::Task<void> openWebConsole(PlatformFFI& ffi, std::function<void(const QUrl&)> openUrl) {
  auto reading = ffi.bind().mainGetApiServer();
  const QString address = co_await reading;
  // Strict parsing, a web scheme and a host are all required. A bare host name has no scheme and a
  // file URL has the wrong one, so neither is opened.
  const QUrl url(address, QUrl::StrictMode);
  const bool web = url.isValid() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http")) &&
                   !url.host().isEmpty();
  if (web && openUrl) openUrl(url);
}

desktop::MenuEntries tagMenuEntries(const TagMenuEnv& env, bool writable, bool legacyMode) {
  desktop::MenuEntries out;
  PlatformFFI* ffi = env.ffi;
  QPointer<AbModel> model(env.dialogs.ab);
  if (!ffi || !model) return out;
  OptionHelpers options(*ffi);
  // Awaits the task inside a try block, because the console button's task is awaited by nobody and
  // its exception would go unreported. It captures nothing, so each callback can keep its own
  // copy.
  auto guarded = [](QCoro::Task<void> task, const char* what) -> QCoro::Task<void> {
    try {
      co_await task;
    } catch (const std::exception& e) {
      qCWarning(lcAbTagMenu) << what << "failed:" << e.what();
    }
  };
  for (const TagMenuItem& item : tagMenuPlan(writable, legacyMode)) {
    const QString label = env.dialogs.tr(item.label);
    switch (item.kind) {
      case TagMenuKind::addId: {
        const AbDialogEnv d = env.dialogs;
        out.push_back(padded(getEntry(label, [d] { addIdToCurrentAb(d); })));
        break;
      }
      case TagMenuKind::addTag: {
        const AbDialogEnv d = env.dialogs;
        out.push_back(padded(getEntry(label, [d] { abAddTag(d); })));
        break;
      }
      case TagMenuKind::unselectAll:
        out.push_back(padded(getEntry(label, [model] {
          if (!model) return;
          model->unsetSelectedTags();
          emit model->changed();
        })));
        break;
      case TagMenuKind::sortTags:
      case TagMenuKind::syncWithRecent:
      case TagMenuKind::filterByIntersection: {
        const QString key = item.optionKey;
        auto read = [ffi, key]() -> QCoro::Task<bool> {
          co_return ffi->bind().mainGetLocalOption(key) == QLatin1String("Y");
        };
        auto write = [ffi, model, key, guarded](bool on) -> QCoro::Task<void> {
          // A switch flipped after the model is gone stores nothing, not even the option.
          if (!model) co_return;
          auto storing = guarded(writeTagPanelSwitch(*ffi, *model, key, on), "tag panel switch");
          co_await storing;
        };
        out.push_back(desktop::MenuEntrySwitch::create(
            label, read, write, true, std::make_shared<utils::ObservableFlag>(!options.isOptionFixed(key)),
            kTagMenuPadding));
        break;
      }
      case TagMenuKind::divider:
        out.push_back(std::make_shared<desktop::MenuEntryDivider>());
        break;
      case TagMenuKind::webConsole: {
        auto open = env.openUrl;
        out.push_back(padded(getEntry(label, [ffi, open, guarded] {
          auto opening = guarded(openWebConsole(*ffi, open), "web console");
          Q_UNUSED(opening);
        })));
        break;
      }
    }
  }
  return out;
}

}  // namespace kestrine::ui::address_book
