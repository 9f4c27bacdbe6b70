#!/usr/bin/env bats
# The label check over a small tree of its own: it names each label of the UI left on Qt's automatic
# text format, and passes when every label has a fixed one.

setup() {
  CHECK="$BATS_TEST_DIRNAME/../check_label_formats.py"
  UI="$BATS_TEST_TMPDIR/ui"
  mkdir -p "$UI/common/widgets" "$UI/desktop/pages" "$UI/desktop/pages/tests"
  cat > "$UI/common/widgets/fixed.cpp" <<'EOF'
void build(QWidget* parent, const QString& name) {
  auto* title = new QLabel(name, parent);
  title->setTextFormat(Qt::PlainText);
  link_ = new QLabel(parent);  // a link
  link_->setObjectName("link");
  link_->setTextFormat(Qt::RichText);
  QLabel local(name);
  local.setTextFormat(Qt::PlainText);
}
Row::Row() : QWidget(nullptr), badge_(new QLabel) { badge_->setTextFormat(Qt::PlainText); }
class Elided : public QLabel {
 public:
  Elided() { setTextFormat(Qt::PlainText); }
};
EOF
  cat > "$UI/common/widgets/header.h" <<'EOF'
class Tip : public QLabel {
 public:
  Tip();
};
EOF
  cat > "$UI/common/widgets/header.cpp" <<'EOF'
Tip::Tip() : QLabel() {
  setTextFormat(Qt::PlainText);
}
EOF
  # Tests read labels; they are not checked.
  printf 'void t() { auto* l = new QLabel("x"); }\n' > "$UI/desktop/pages/tests/page_test.cpp"
}

@test "every label with a fixed text format passes" {
  run python3 "$CHECK" --ui "$UI"
  [ "$status" -eq 0 ]
  [ -z "$output" ]
}

@test "a planted label on the automatic format fails the check" {
  cat > "$UI/desktop/pages/page.cpp" <<'EOF'
void Page::build(const QString& peerName) {
  auto* name = new QLabel(peerName, this);
  name->setObjectName("peerName");
  column->addWidget(new QLabel(peerName));
  QLabel onStack(peerName);
  auto* other = new QLabel(this);
  other->setTextFormat(Qt::PlainText);
}
class Badge : public QLabel {
 public:
  Badge() { setText("1"); }
};
EOF
  run python3 "$CHECK" --ui "$UI"
  [ "$status" -eq 1 ]
  [[ "$output" == *"desktop/pages/page.cpp:2: label 'name' has no setTextFormat"* ]]
  [[ "$output" == *"desktop/pages/page.cpp:4: a new QLabel without a name to set its text format on"* ]]
  [[ "$output" == *"desktop/pages/page.cpp:5: label 'onStack' has no setTextFormat"* ]]
  [[ "$output" == *"desktop/pages/page.cpp:9: class 'Badge' derives from QLabel and sets no text format"* ]]
  [[ "$output" != *"'other'"* ]]
  [[ "$output" == *"4 label(s)"* ]]
}

@test "a format set on another label of the same name further down does not count" {
  cat > "$UI/desktop/pages/far.cpp" <<'EOF'
void a() {
  auto* label = new QLabel("first");
}
EOF
  for i in $(seq 1 40); do echo "// line $i" >> "$UI/desktop/pages/far.cpp"; done
  cat >> "$UI/desktop/pages/far.cpp" <<'EOF'
void b() {
  auto* label = new QLabel("second");
  label->setTextFormat(Qt::PlainText);
}
EOF
  run python3 "$CHECK" --ui "$UI"
  [ "$status" -eq 1 ]
  [[ "$output" == *"desktop/pages/far.cpp:2: label 'label' has no setTextFormat"* ]]
  [[ "$output" == *"1 label(s)"* ]]
}
