// An account served from one JSON document, for the demo server and the tests that check what it
// serves: the user behind a token, the address books with their peers, tags and sharing rules, and
// the device groups, users and devices the account reaches.
//
// {"access_token": "…", "user": {"name", "display_name"}, "password": "…", "login_options": ["oidc/…"],
//  "books": [{"guid", "personal": true, "peers": [...], "tags": [{"name", "color"}]},
//            {"guid", "name", "owner", "rule": 1|2|3, "peers": [...], "tags": [...]}],
//  "groups": [{"name"}], "users": [{"name", "display_name"}], "peers": [{"id", "user_name", ...}],
//  "max_peer_one_ab": 0}
#pragma once

#include <QByteArray>
#include <QString>

#include "fake_account_server.h"

namespace kestrine::ui::utils::testing {

// Adds the account's routes to `server`; every route answers 401 unless the request carries the
// document's token as its bearer, except the login routes: "/api/login" gives the token for the
// user's name and the document's "password", "/api/logout" answers 200, "/api/login-options" the
// document's "login_options". Empty on success, else what is wrong with the document (and no
// route is added).
QString serveAccountData(FakeAccountServer& server, const QByteArray& document);

}  // namespace kestrine::ui::utils::testing
