// The three-bar strength meter under a new password: grey while empty, then one yellow bar and
// "Weak", two blue and "Medium", or three green and "Strong" by the estimator's score.
#pragma once

#include <QColor>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

#include "utils/observable.h"

namespace kestrine::ui::custom_password {

// Scores a password from 0 (guessed at once) to 1 (strong). Never logs what it is given.
using PasswordScorer = std::function<double(const QString& password)>;

// zxcvbn-c's entropy estimate, in bits, mapped linearly onto 0..1 (60 bits and more score 1).
double zxcvbnScore(const QString& password);

enum class StrengthBand { empty, weak, medium, strong };

inline constexpr double kWeakBelow = 0.33;
inline constexpr double kStrongFrom = 0.67;

// The band of a password; the scorer is not asked for an empty one.
StrengthBand strengthBand(const QString& password, const PasswordScorer& score, double weakBelow = kWeakBelow,
                          double strongFrom = kStrongFrom);

struct StrengthLook {
  QList<QColor> bars;  // three
  QString labelKey;    // empty: no label
};
StrengthLook strengthLook(StrengthBand band);

class PasswordStrengthIndicator : public QWidget {
 public:
  using Translator = std::function<QString(const QString&)>;
  // Redraws whenever the observed password changes; the owner keeps `password` alive.
  PasswordStrengthIndicator(utils::ObservableText& password, Translator tr, PasswordScorer score = zxcvbnScore,
                            double weakBelow = kWeakBelow, double strongFrom = kStrongFrom,
                            QWidget* parent = nullptr);

  StrengthBand band() const { return band_; }
  const QList<QWidget*>& bars() const { return bars_; }
  QLabel* label() const { return label_; }

 private:
  void refresh();

  QPointer<utils::ObservableText> password_;
  Translator tr_;
  PasswordScorer score_;
  double weakBelow_, strongFrom_;
  StrengthBand band_ = StrengthBand::empty;
  QList<QWidget*> bars_;
  QLabel* label_;
};

}  // namespace kestrine::ui::custom_password
