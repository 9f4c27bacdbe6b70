// The drop-down list of the settings page and of some dialogs: it shows values and reports keys.
//
// The shown value starts at `initialKey`'s entry. When `initialKey` is not among the keys the list
// still shows its first entry, but nothing is really selected yet, so any pick (that first entry
// included) is reported; otherwise picking the value already shown reports nothing.
#pragma once

#include <QComboBox>
#include <QStyleOptionComboBox>
#include <QStringList>

#include <functional>
#include <optional>

namespace kestrine::ui {
class MyTheme;
}

namespace kestrine::ui::dialog {

class ComboBoxSelection {
 public:
  // `keys` and `values` have the same, non-zero length.
  ComboBoxSelection(QStringList keys, QStringList values, const QString& initialKey);
  const QString& shown() const { return shown_; }
  int shownIndex() const;
  bool hasSelection() const { return selected_; }
  // The key to report for a pick of the value at `index`, or none when nothing changes. The key
  // is the one at the first entry showing the same value.
  std::optional<QString> pick(int index);

 private:
  QStringList keys_, values_;
  QString shown_;
  bool selected_;
};

inline constexpr int kComboBoxHeight = 42;

class ComboBox : public QComboBox {
 public:
  struct Options {
    QStringList keys;
    QStringList values;
    QString initialKey;
    std::function<void(const QString& key)> onChanged;
    bool enabled = true;
  };
  explicit ComboBox(Options options, MyTheme* theme = nullptr, QWidget* parent = nullptr);
  const ComboBoxSelection& selection() const { return selection_; }
  // What a pick of the entry at `index` does (the list's own activation calls it).
  void pickIndex(int index);

  void showPopup() override;
  // The shown value as it is drawn: cut with an ellipsis when the field is too narrow for it.
  QString displayedText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void initFieldOption(QStyleOptionComboBox* option) const;
  ComboBoxSelection selection_;
  std::function<void(const QString&)> onChanged_;
};

// An open list is a window of its own, which takes the application's palette rather than its
// window's theme: this gives it the drop-down's palette each time it opens, so its frame and the
// corners around the rounded list follow the theme (a style sheet does not reach that frame).
void followThemeInPopup(QComboBox* combo);

}  // namespace kestrine::ui::dialog
