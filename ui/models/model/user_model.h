// The logged-in user. Stand-in, built as an empty user record.
#pragma once

#include <QObject>

#include "utils/observable.h"

namespace kestrine::ui::model {

class UserModel : public QObject {
  Q_OBJECT
 public:
  UserModel() = default;
  utils::ObservableText userName;
};

}  // namespace kestrine::ui::model
