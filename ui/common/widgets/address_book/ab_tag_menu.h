// The tag menu of the address-book panel as popup-menu entries: the add dialogs, unselecting,
// the three switches kept in local options and the account's web console.
#pragma once

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>

#include "common/widgets/address_book/ab_dialogs.h"
#include "common/widgets/material_mod_popup_menu.h"

namespace kestrine::ui {
class PlatformFFI;
}

namespace kestrine::ui::address_book {

struct TagMenuEnv {
  PlatformFFI* ffi = nullptr;  // required
  AbDialogEnv dialogs;         // its book model is required
  std::function<void(const QUrl&)> openUrl;  // the default browser
};

// Stores a switch of the tag panel ("Y" on; off "N" in a custom client, else "") and moves the
// model's flag with it, so the grid re-sorts or the list refilters at once. The recent-session
// switch goes through the model, which restarts its sync.
QCoro::Task<void> writeTagPanelSwitch(PlatformFFI& ffi, AbModel& ab, QString key, bool on);

// The menu for the current book; switches read their stored value now and are disabled where the
// custom-client configuration fixes their key.
desktop::MenuEntries tagMenuEntries(const TagMenuEnv& env, bool writable, bool legacyMode);

// The web-console entry: the account server's address, opened when it is a web address.
QCoro::Task<void> openWebConsole(PlatformFFI& ffi, std::function<void(const QUrl&)> openUrl);

}  // namespace kestrine::ui::address_book
