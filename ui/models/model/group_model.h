// Device groups of the account. Stand-in, built empty.
#pragma once

#include <QObject>

namespace kestrine::ui::model {

class GroupModel : public QObject {
  Q_OBJECT
 public:
  GroupModel() = default;
};

}  // namespace kestrine::ui::model
