#!/usr/bin/env python3
"""Checks the UI's layer order: each layer of ui/ includes nothing of a layer above its own, and the
layers below the widgets include no header of Qt's widget module.

The order, lowest first (a layer may include its own and every lower one):
  generated_bridge/   the core bridge
  utils/              the helpers below the models (with the terminal emulator's model side)
  models/             typed answers, flows and the models
  common/             widgets, dialogs, message boxes and the theme, the terminal's view
  ui_instance.*       one window's instance (its theme is common's)
  desktop/            pages and the desktop's widgets
  main.*, root_views.* the entry
generated_bridge/, utils/ and models/ include no header of Qt's widget module. Tests are left out:
they drive the lower layers through the real views.

Usage: check_ui_layers.py [--ui DIR] [--qt-widgets DIR]
Prints each wrong include as "file:line: include (why)" and exits 1 when there is one.
"""

import argparse
import glob
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp")
# Lowest first. A folder is a layer; the files directly in ui/ are named one by one.
LAYERS = ["generated_bridge", "utils", "models", "common", "ui_instance", "desktop", "entry"]
FOLDER_LAYERS = {"generated_bridge": "generated_bridge", "utils": "utils", "models": "models",
                 "common": "common", "desktop": "desktop"}
TOP_FILE_LAYERS = {"ui_instance": "ui_instance", "main": "entry", "root_views": "entry"}
# The layers that are no widgets: Qt's widget module is above them.
NO_WIDGETS = {"generated_bridge", "utils", "models"}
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


def layer_of(rel_path):
    """The layer of a path relative to ui/ ("models/x.h", "ui_instance.h"), or None when it is no
    file of the UI's layers (Qt, the standard library, a package)."""
    parts = rel_path.split("/")
    if len(parts) > 1:
        return FOLDER_LAYERS.get(parts[0])
    stem = os.path.splitext(parts[0])[0]
    return TOP_FILE_LAYERS.get(stem)


def wrong_include(layer, including_dir, ui_dir, target, angled, widget_headers):
    """Why the include breaks the order, or None."""
    if angled:
        if layer in NO_WIDGETS:
            name = target[len("QtWidgets/"):] if target.startswith("QtWidgets/") else target
            if target.startswith("QtWidgets/") or name in widget_headers:
                return "a header of Qt's widget module"
        return None
    if "/" not in target and os.path.exists(os.path.join(including_dir, target)):
        # Beside the including file: its own layer.
        target = os.path.relpath(os.path.join(including_dir, target), ui_dir)
    included = layer_of(target)
    if included is None or LAYERS.index(included) <= LAYERS.index(layer):
        return None
    return f"a header of {included}, above {layer}"


def ui_sources(ui_dir):
    """Every source of ui/ with its layer, tests left out."""
    for name in sorted(os.listdir(ui_dir)):
        path = os.path.join(ui_dir, name)
        if os.path.isfile(path) and name.endswith(SOURCE_SUFFIXES) and layer_of(name):
            yield path, layer_of(name)
    for folder, layer in FOLDER_LAYERS.items():
        root = os.path.join(ui_dir, folder)
        for directory, subdirs, files in os.walk(root):
            subdirs[:] = sorted(d for d in subdirs if d != "tests")
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.join(directory, name), layer


def check(ui_dir, widget_headers):
    problems = []
    for path, layer in ui_sources(ui_dir):
        with open(path, encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                why = wrong_include(layer, os.path.dirname(path), ui_dir, m.group(2), m.group(1) == "<",
                                    widget_headers)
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
              "(generated_bridge <- utils <- models <- common <- ui_instance <- desktop <- main, root_views)",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
