// The pages of the account server's paged lists: {"total": n, "data": [record, ...]}, or an
// object with "error" when the server refuses. Pure functions over the reply texts, beside
// account_replies, so the fuzz build reads them with Qt Core and Network alone. Each page either
// decodes whole or fails with the text the user sees; how many pages to ask for is the caller's
// (utils/account_paging.h), from the head of each page.
#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

#include "models/qvbs/qvbs.h"
#include "models/account_replies.h"
#include "models/global/peer_values.h"
#include "models/json_read.h"

namespace kestrine::ui {

// What a page says of the whole list.
struct AccountPageHead {
  bool hasTotal = false;        // the page carries a "total"
  std::optional<qint64> total;  // ... and it is a whole number
  qsizetype entries = 0;        // the members of "data" (0 when it is not a list): what paging counts
};

template <class Record>
struct AccountPage : AccountPageHead {
  QList<Record> records;  // in the order of "data"
};

// Why a page cannot be read (before translation).
struct AccountPageFault {
  QString text;
  bool fromServer = false;  // the text is the server's own "error"
};

template <class Record>
using DecodedAccountPage = tl::expected<AccountPage<Record>, AccountPageFault>;

// The head of any page; a body that is not an object has no total and no entries.
AccountPageHead accountPageHead(const QString& body);

// A page of a book's peers and of the books shared with the user. A page without "total" holds
// no records, whatever its "data".
DecodedAccountPage<models::Peer> decodeAbPeerPage(const QString& body, int status);
DecodedAccountPage<AbProfile> decodeAbProfilePage(const QString& body, int status);

// A page of the device groups, the users and the devices the user can reach.
DecodedAccountPage<DeviceGroupPayload> decodeDeviceGroupPage(const QString& body, int status);
DecodedAccountPage<UserPayload> decodeAccessibleUserPage(const QString& body, int status);
DecodedAccountPage<PeerPayload> decodeAccessiblePeerPage(const QString& body, int status);

}  // namespace kestrine::ui
