#!/usr/bin/env python3
"""Checks the UI's layer order: the models (ui/models) and the helpers below them (ui/utils) include
nothing of the widgets, dialogs and theme (ui/common, ui/desktop), and the models include no header
of Qt's widget module. The terminal emulator's non-widget headers (everything of
ui/common/terminal_emulator but its view) are the emulator library's model side and allowed.

Usage: check_ui_layers.py [--ui DIR] [--qt-widgets DIR]
Prints each wrong include as "file:line: include" and exits 1 when there is one.
"""

import argparse
import glob
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
# The emulator's headers a model may use: none of them includes a widget.
EMULATOR = "common/terminal_emulator/"
EMULATOR_VIEWS = {"common/terminal_emulator/terminal_view.h"}
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp")
# Known exceptions, each with its reason: (file under ui/, include) -> why it may stay.
ALLOWED = {
    ("models/tab_controller.cpp", "QWidget"):
        "the controller keeps its tabs' pages by pointer and asks a page which display it shows; "
        "it calls nothing of a widget",
}


def qt_widget_headers(qt_widgets_dir):
    """The class headers of Qt's widget module (QWidget, QLabel, ...), by name."""
    if not qt_widgets_dir or not os.path.isdir(qt_widgets_dir):
        return set()
    return {name for name in os.listdir(qt_widgets_dir) if re.fullmatch(r"Q[A-Za-z0-9]+", name)}


def default_qt_widgets_dir():
    found = sorted(glob.glob("/usr/include/*/qt6/QtWidgets")) + sorted(glob.glob("/usr/include/qt6/QtWidgets"))
    return found[0] if found else None


def wrong_include(layer, target, angled, widget_headers):
    """Why the include breaks the order, or None."""
    if not angled:
        if target.startswith(EMULATOR) and target not in EMULATOR_VIEWS:
            return None
        if target.startswith("common/") or target.startswith("desktop/"):
            return "a widget, dialog or theme header"
        return None
    if layer == "models":
        name = target[len("QtWidgets/"):] if target.startswith("QtWidgets/") else target
        if target.startswith("QtWidgets/") or name in widget_headers:
            return "a header of Qt's widget module"
    return None


def check(ui_dir, widget_headers):
    problems = []
    for layer in ("models", "utils"):
        root = os.path.join(ui_dir, layer)
        for directory, subdirs, files in os.walk(root):
            # Tests drive the models through the real views.
            subdirs[:] = sorted(d for d in subdirs if d != "tests")
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(directory, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        why = wrong_include(layer, m.group(2), m.group(1) == "<", widget_headers)
                        if why and (os.path.relpath(path, ui_dir), m.group(2)) not in ALLOWED:
                            rel = os.path.relpath(path, os.path.dirname(ui_dir.rstrip("/")))
                            problems.append(f"{rel}:{number}: {line.strip()} ({why})")
    return problems


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ui", default=os.path.join(here, "..", "ui"))
    parser.add_argument("--qt-widgets", default=None, help="Qt's QtWidgets include folder")
    args = parser.parse_args()
    qt_dir = args.qt_widgets or default_qt_widgets_dir()
    widget_headers = qt_widget_headers(qt_dir)
    if not widget_headers:
        print(f"check_ui_layers: no Qt widget headers found in {qt_dir!r}", file=sys.stderr)
        return 2
    problems = check(os.path.normpath(args.ui), widget_headers)
    for p in problems:
        print(p)
    if problems:
        print(f"check_ui_layers: {len(problems)} include(s) break the UI's layer order "
              "(utils <- models <- common, desktop)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
