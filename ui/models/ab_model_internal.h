// What the files of the address-book model share and nobody else uses: its log category and how a
// failed request reads.
#pragma once

#include <QJsonValue>
#include <QLoggingCategory>
#include <QString>

#include <exception>
#include <optional>

namespace kestrine::ui {

Q_DECLARE_LOGGING_CATEGORY(lcAbModel)

// The text of a failed request, for the log and the user.
QString abFailureText(const std::exception_ptr& failure);
// The status of the reply a failed request got, when one came.
std::optional<int> abFailureStatus(const std::exception_ptr& failure);
// A reply member as the user sees it: a text as it is, anything else as compact JSON.
QString abMemberText(const QJsonValue& v);

}  // namespace kestrine::ui
