#include "utils/account_paging.h"

namespace kestrine::ui::utils {

PageEnd pagingEnds(int page, qint64 total, qsizetype entries, int pageSize, int pageLimit) {
  if (qint64(page) * pageSize >= total) return {true, {}};
  if (entries == 0) return {true, QStringLiteral("page %1 is empty, though the total is %2").arg(page).arg(total)};
  if (entries < pageSize) {
    return {true, QStringLiteral("page %1 holds %2 of %3, though the total is %4").arg(page).arg(entries).arg(pageSize).arg(total)};
  }
  if (page >= pageLimit) {
    return {true, QStringLiteral("stopped after %1 pages, though the total is %2").arg(page).arg(total)};
  }
  return {};
}

}  // namespace kestrine::ui::utils
