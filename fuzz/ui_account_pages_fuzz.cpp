// The pages of the account server's paged lists as the UI decodes them: a book's peers, the
// shared books' profiles, the device groups, the users and the devices the user can reach, and
// the head the paging counts. The first byte picks the list and the status the page came with;
// the rest is the body (UTF-8).
#include <cstddef>
#include <cstdint>

#include <QString>

#include "models/account_pages.h"

namespace {

using namespace kestrine::ui;

constexpr int kPageStatuses[] = {200, 401, 500};

// A decoded page agrees with the head the paging reads from the same body, a book's page without
// a total holds no records, and a failure says what went wrong.
template <class Record>
size_t checkPage(const DecodedAccountPage<Record>& page, const AccountPageHead& head, int status, bool recordsNeedTotal) {
  if (!page) {
    if (page.error().text.isEmpty() && !page.error().fromServer) __builtin_trap();
    return 0;
  }
  if (status != 200) __builtin_trap();
  if (page->hasTotal != head.hasTotal || page->total != head.total || page->entries != head.entries) __builtin_trap();
  if (page->records.size() > page->entries) __builtin_trap();
  if (recordsNeedTotal && !page->hasTotal && !page->records.isEmpty()) __builtin_trap();
  if ((!recordsNeedTotal || page->hasTotal) && page->records.size() != page->entries) __builtin_trap();
  return static_cast<size_t>(page->records.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const QString body = QString::fromUtf8(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));
  const int status = kPageStatuses[(data[0] / 6) % 3];
  const AccountPageHead head = accountPageHead(body);
  size_t n = 0;
  switch (data[0] % 6) {
    case 0:
      n = checkPage(decodeAbPeerPage(body, status), head, status, true);
      break;
    case 1:
      n = checkPage(decodeAbProfilePage(body, status), head, status, true);
      break;
    case 2:
      n = checkPage(decodeDeviceGroupPage(body, status), head, status, false);
      break;
    case 3:
      n = checkPage(decodeAccessibleUserPage(body, status), head, status, false);
      break;
    case 4:
      n = checkPage(decodeAccessiblePeerPage(body, status), head, status, false);
      break;
    case 5:  // the head alone, of any body
      if (head.entries < 0 || (head.total && !head.hasTotal)) __builtin_trap();
      break;
  }
  if (n == static_cast<size_t>(-1)) __builtin_trap();
  return 0;
}
