// When a paged read of the account server ends. The server says how many items there are in
// "total", but a wrong or hostile total must not keep the UI asking for pages: a read also ends
// at the first page that comes back empty or short, and after a fixed number of pages.
#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace kestrine::ui::utils {

// 1,000 pages of 100: far more than any account holds.
inline constexpr int kAccountPageLimit = 1000;

struct PageEnd {
  bool stop = false;
  QString why;  // set when the read stops before the total says it should, for the log
};

// After page `page` (counting from 1) held `entries` items of the `pageSize` asked for, with the
// total kept so far: whether to stop. Without a non-zero total one page is all.
PageEnd pagingEnds(int page, qint64 total, qsizetype entries, int pageSize, int pageLimit = kAccountPageLimit);

}  // namespace kestrine::ui::utils
